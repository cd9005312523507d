// The setting of the lesson-data tests: an in-process host whose script instance is
// the current script object, a Windows directory of the test's own (where a Lan launch
// finds PARAM.CMI, and the output file and the journal are written), and a scripted
// CMI server for Web launches. Script functions run through Call, as the host runs
// them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hostsim/calls.h"
#include "hostsim/hostsim.h"
#include "hostsim/scripted_cmi.h"
#include "lesson/objectives.h"
#include "script/dispatch.h"
#include "script/method_index.h"
#include "store/allocator.h"
#include "store/cmi_store.h"
#include "store/ini_text.h"
#include "store/mem_handle.h"
#include "store/session_state.h"
#include "store/session_testing.h"
#include "support/scoped_windows_dir.h"
#include "web/url_codec.h"

namespace qv {

// Method indexes of the script functions that the tests call.
namespace fn = method;

using hostsim::Arg;
using Args = std::vector<Arg>;

inline Arg T(const char* text) { return std::string(text); }
inline Arg N(int32_t n) { return n; }

enum class LaunchMode { kLan, kWeb };

inline const char* ModeName(LaunchMode mode) { return mode == LaunchMode::kLan ? "Lan" : "Web"; }

class LessonTest : public testing::Test {
 protected:
  static constexpr char kLanLaunch[] = "C:/Lessons/intro.kbo";
  static constexpr char kWebLaunch[] =
      "http://srv/lessons/a.htm?AICC_SID=S-1&AICC_URL=srv/cgi/lms.exe";

  void SetUp() override {
    objectives_test::ResetObjectiveNumbers();
    alloc_test::Reset();
    NewSessionState();
    host_.DeclareFunctions(MessageTable());
    ASSERT_FALSE(dir_.empty());
    live_blocks_ = alloc_test::LiveBlocks();
  }

  void TearDown() override {
    ResetSessionState();
    alloc_test::Reset();
    EXPECT_EQ(alloc_test::LiveBlocks(), live_blocks_) << "memory handles left behind";
    EXPECT_EQ(host_.BadReleases(), 0);
  }

  // The session state as at load, with this test's host as the current script object.
  void NewSessionState() {
    ResetSessionState();
    SessionForTests().current_script_object = host_.script_instance();
    SessionForTests().module_handle = &module_marker_;
  }

  // ---- Files of the Windows directory.
  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }
  std::string OutputPath() const { return PathOf("results.out"); }
  std::string JournalPath() const { return PathOf("journal.csv"); }

  void WriteFile(const std::string& path, const std::string& text) const {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::optional<std::string> ReadFile(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Exists(const std::string& path) const { return std::filesystem::exists(path); }

  // The input of a Lan launch: `sections` as they stand, after a [Core] that names
  // the output file and an [Evaluation] that names the journal.
  static std::string WithFileNames(const std::string& dir, const std::string& core,
                                   const std::string& rest) {
    return "[Core]\r\nOutput_file=" + dir + "/results.out\r\n" + core +
           "[Evaluation]\r\nInteractions_File=" + dir + "/journal.csv\r\n" + rest;
  }

  // A Lan launch whose PARAM.CMI holds `param` exactly.
  void LaunchLanRaw(const std::string& param) {
    host_.SetLaunchUrl(kLanLaunch);
    WriteFile(PathOf("PARAM.CMI"), param);
  }
  // A Lan launch: [Core] begins with Output_file, [Evaluation] with Interactions_File;
  // `core` and `rest` are further lines of [Core] and further sections.
  void LaunchLan(const std::string& core = "", const std::string& rest = "") {
    LaunchLanRaw(WithFileNames(dir_, core, rest));
  }
  // A Web launch whose GetParam answers with `input` as aicc_data.
  void LaunchWeb(const std::string& input) {
    host_.SetLaunchUrl(kWebLaunch);
    cmi_.QueueReply(hostsim::ScriptedCmi::OkReply("aicc_data=\r\n" + input));
  }
  // The same input in either mode: `core` lines in [Core], then [Evaluation] and
  // `rest`; a Lan launch adds the two file names as LaunchLan does.
  void Launch(LaunchMode mode, const std::string& core = "", const std::string& rest = "") {
    if (mode == LaunchMode::kLan) {
      LaunchLan(core, rest);
    } else {
      LaunchWeb("[Core]\r\n" + core + "[Evaluation]\r\n" + rest);
    }
  }

  // ---- Script calls through Call.
  struct Outcome {
    bool has_result = false;
    std::optional<std::string> text;
    std::optional<int32_t> integer;
  };
  Outcome Run(uint32_t index, const Args& args = {}) {
    hostsim::PreparedCall call(host_, index, args);
    EXPECT_EQ(Call(host_.script_instance(), call.record()), 0) << "index " << index;
    return {call.has_result(), call.result_text(), call.result_integer()};
  }
  std::optional<std::string> Text(uint32_t index, const Args& args = {}) {
    return Run(index, args).text;
  }
  std::optional<int32_t> Integer(uint32_t index, const Args& args = {}) {
    return Run(index, args).integer;
  }

  // ---- What the lesson wrote: the Lan output file, or the OutputDocument.
  std::string Output(LaunchMode mode) const {
    if (mode == LaunchMode::kLan) return ReadFile(OutputPath()).value_or("<no file>");
    return Session().output_document == nullptr ? "<no document>"
                                                : MemString(Session().output_document);
  }
  // One value of the output, read back as the store reads it.
  std::string OutputValue(LaunchMode mode, const char* section, const char* key) const {
    const std::string file = mode == LaunchMode::kLan ? OutputPath() : PathOf("PARAM.CBT");
    UniqueMem value(ProfileGet(file.c_str(), section, key));
    return value.str();
  }
  std::string Journal(LaunchMode mode) const {
    if (mode == LaunchMode::kLan) return ReadFile(JournalPath()).value_or("<no file>");
    return Session().interactions_document == nullptr ? "<no document>"
                                                      : MemString(Session().interactions_document);
  }

  // ---- The Web documents as sent: the decoded AICC_Data of each request of `command`.
  std::vector<std::string> Sent(const std::string& command) const {
    std::vector<std::string> documents;
    const std::string prefix = "Command=" + command + "&";
    constexpr std::string_view kData = "&AICC_Data=";
    for (const auto& request : cmi_.requests()) {
      if (request.body.rfind(prefix, 0) != 0) continue;
      const size_t at = request.body.find(kData);
      if (at == std::string::npos) continue;
      UniqueMem decoded(UrlDecode(std::string_view(request.body).substr(at + kData.size())));
      documents.push_back(decoded.str());
    }
    return documents;
  }
  // Queues `count` accepting replies (for PutParam, PutInteractions ...).
  void AcceptPosts(int count) {
    for (int i = 0; i < count; ++i) cmi_.QueueReply(hostsim::ScriptedCmi::OkReply());
  }

  int module_marker_ = 0;
  hostsim::Host host_;
  hostsim::ScriptedCmi cmi_{host_};
  test_support::ScopedWindowsDir windows_dir_;
  const std::string dir_ = windows_dir_.path().string();
  int64_t live_blocks_ = 0;
};

}  // namespace qv
