// Fuzzes a whole Web session: the launch URL and every HACP reply come from the input.
// The input is cut at each "\n--\n": the first piece is the query of the launch URL,
// the others answer the POSTs in order (a missing reply is a failed POST). The lesson
// reads, sets, records an interaction, flushes, signs on again and finishes; nothing
// may crash, leak a host value or free what it does not own.
// Built as web_session_standard_fuzz (QV_FUZZ_STANDARD_HACP), the same session runs
// under the standard-HACP server profile, which WIN.INI of a private Windows directory
// selects: replies are then read with LF line ends and without a version as well, and
// the input document with blanks around its keys.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plugin_session.h"
#ifdef QV_FUZZ_STANDARD_HACP
#include <stdlib.h>

#include <fstream>

#include "scratch_dir.h"
#endif

namespace {

constexpr std::string_view kCut = "\n--\n";
constexpr int32_t kNoConnection = 7;

#ifdef QV_FUZZ_STANDARD_HACP
constexpr bool kStandardHacp = true;

// A Windows directory of this process whose WIN.INI names the standard-HACP profile.
bool SelectStandardHacp() {
  const std::string dir = qv::fuzz::MakeScratchDir("qv-web-session-standard-fuzz");
  if (dir.empty()) std::abort();
  std::ofstream(dir + "/WIN.INI", std::ios::binary) << "[QVInt]\r\nServerProfile=standard-hacp\r\n";
  setenv("WINDIR", dir.c_str(), 1);
  return true;
}
#else
constexpr bool kStandardHacp = false;
#endif

std::vector<std::string> Pieces(std::string_view text) {
  std::vector<std::string> pieces;
  for (;;) {
    const size_t cut = text.find(kCut);
    pieces.emplace_back(text.substr(0, cut));
    if (cut == std::string_view::npos) return pieces;
    text.remove_prefix(cut + kCut.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string_view::npos) return 0;  // host texts end at NUL
#ifdef QV_FUZZ_STANDARD_HACP
  static const bool selected = SelectStandardHacp();
  (void)selected;
#endif
  fuzz::PluginSession& plugin = fuzz::PluginSession::Get();
  hostsim::Host& host = plugin.host();

  std::vector<std::string> pieces = Pieces(input);
  size_t next_reply = 1;
  host.SetPostHandler([&](const std::string&, const std::string& body) -> hostsim::PostReply {
    // The profile in use shows in the parameter names of every request but SignOn's.
    const std::string_view request = std::string_view(body).substr(body.rfind('"', 0) == 0);
    if (request.rfind("Command=SignOn", 0) != 0 &&
        request.rfind(kStandardHacp ? "command=" : "Command=", 0) != 0) {
      std::abort();
    }
    if (next_reply >= pieces.size()) return {"", kNoConnection, "no reply"};
    return {pieces[next_reply++], 0, ""};
  });
  host.SetLaunchUrl("http://lms.example/lesson/start.htm?" + pieces[0]);

  plugin.Open();
  plugin.Call("QVGetUserID", {});
  plugin.Call("QVGetStatus", {});
  plugin.Call("QVGetScore", {});
  plugin.Call("QVGetTime", {});
  plugin.Call("QVGetObjCount", {});
  plugin.Call("QVGetObjID", {int32_t{1}});
  plugin.Call("QVGetCourseID", {});
  plugin.Call("QVSetScore", {int32_t{80}});
  plugin.Call("QVSetStatus", {std::string("passed")});
  plugin.Call(
      "QVAddInteractionEx",
      {std::string("12/05/98"), std::string("10:15:00"), std::string("Q1"), std::string("OBJ1"),
       std::string("C"), std::string("a"), std::string("b"), std::string("W"), std::string("1"),
       std::string("00:00:05"), std::string("score=5")});
  plugin.Call("QVFlush", {});
  plugin.Call("QVLogin", {std::string("S1"), std::string("pw"), std::string("L1"),
                          std::string("http://lms.example/cgi")});
  plugin.Call("QVGetUserName", {});
  plugin.Call("QVLogout", {});
  plugin.Close();
  host.SetPostHandler(nullptr);
  return 0;
}
