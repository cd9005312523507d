// Fuzzes random sequences of script calls in both modes. The first byte chooses the
// mode: LAN, with a PARAM.CMI written afresh into a private Windows directory for each
// input, or Web, with a CMI that answers every POST with the same data. Then each call
// is a method index byte and its arguments, taken in the order the message table
// declares them: an integer from four bytes, a text from a length byte and that many
// bytes. Every known method index must answer 0, and the session ends with QVFinish.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plugin_session.h"
#include "scratch_dir.h"

namespace {

constexpr size_t kMaxCalls = 64;

constexpr char kParam[] =
    "[Core]\r\nStudent_ID=S7\r\nStudent_Name=Lee, Ann\r\nLesson_Location=\r\n"
    "Lesson_Status=incomplete\r\nScore=10\r\nTime=00:01:00\r\n"
    "[Core_Lesson]\r\nbookmark=3\r\n[Core_Vendor]\r\nmode=1\r\n"
    "[Evaluation]\r\nCourse_ID=C101\r\n"
    "[Objectives_Status]\r\nJ_ID.1=OBJ-A\r\nJ_Score.1=50\r\nJ_Status.1=passed\r\n"
    "J_ID.2=OBJ-B\r\n[Student_Data]\r\nMastery_Score=80\r\n";

// The private Windows directory of this process, with the paths PARAM.CMI names.
const std::string& WindowsDir() {
  static const std::string dir = [] {
    const std::string made = qv::fuzz::MakeScratchDir("qv-script-calls-fuzz");
    if (made.empty()) std::abort();
    setenv("WINDIR", made.c_str(), 1);
    return made;
  }();
  return dir;
}

void WriteLanInput() {
  const std::string& dir = WindowsDir();
  std::ofstream param(dir + "/PARAM.CMI", std::ios::binary | std::ios::trunc);
  param << kParam << "[Core]\r\nOutput_file=" << dir << "/RESULT.INI\r\n"
        << "[Evaluation]\r\nInteractions_File=" << dir << "/INTERACT.TXT\r\n";
  std::remove((dir + "/RESULT.INI").c_str());
  std::remove((dir + "/INTERACT.TXT").c_str());
}

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t Byte() { return empty() ? 0 : data_[at_++]; }
  int32_t Integer() {
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n = (n << 8) | Byte();
    return static_cast<int32_t>(n);
  }
  std::string Text() {
    size_t length = Byte();
    length = std::min(length, size_ - std::min(size_, at_));
    std::string text(reinterpret_cast<const char*>(data_ + at_), length);
    at_ += length;
    // A host text ends at its first NUL.
    text.resize(std::strlen(text.c_str()));
    return text;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::PluginSession& plugin = fuzz::PluginSession::Get();
  hostsim::Host& host = plugin.host();
  Reader in(data, size);
  const bool web = (in.Byte() & 1) != 0;
  WriteLanInput();
  if (web) {
    host.SetLaunchUrl("http://lms.example/start.htm?AICC_SID=abc&AICC_URL=http://lms.example/cgi");
    const std::string aicc_data = std::string("aicc_data=") + kParam;
    host.SetPostHandler([aicc_data](const std::string&, const std::string& body) {
      hostsim::PostReply reply;
      reply.body = "error=0\r\nerror_text=Successful\r\nversion=2.0\r\n";
      if (body.find("SignOn") != std::string::npos) reply.body += "session_id=xyz\r\n";
      if (body.find("GetParam") != std::string::npos) reply.body += aicc_data;
      return reply;
    });
  } else {
    host.SetLaunchUrl("file:///lessons/start.htm");
  }

  plugin.Open();
  const uint32_t count = plugin.function_count();
  for (size_t calls = 0; calls < kMaxCalls && !in.empty(); ++calls) {
    const uint32_t index = in.Byte() % (count + 1);
    std::vector<hostsim::Arg> args;
    if (const std::vector<bool>* kinds = host.DeclaredArguments(index)) {
      for (bool integer : *kinds) {
        if (integer) {
          args.emplace_back(in.Integer());
        } else {
          args.emplace_back(in.Text());
        }
      }
    }
    plugin.Call(index, args);
  }
  plugin.Close();
  host.SetPostHandler(nullptr);
  return 0;
}
