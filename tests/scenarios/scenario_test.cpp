// Lesson scenarios: every NAME.qvs under this directory runs through qvhost and the
// built plug-in; its transcript must equal NAME.jsonl. Beside a script:
//   NAME.windir/   files put into the run's Windows directory (PARAM.CMI, WIN.INI); a
//                  ${MACHINE} in a file's name is the name of the machine that the
//                  plug-in runs on, as its temporary files carry it
//   NAME.after/    files the Windows directory must then hold, byte for byte
// and directives in the script's own comments:
//   #! args ARG...         more qvhost options (${PORT} is the scripted server's port)
//   #! windir OTHER        start from OTHER.windir/ of the same folder instead
//   #! exit N              the exit status wanted (default 0)
//   #! reply STATUS TEXT   the scripted server's next reply (escapes \r \n \t \\ \")
//   #! gone FILE           FILE must not be in the Windows directory afterwards
//   #! secret TEXT         TEXT must appear nowhere: transcript, screen, errors
//   #! one-connection      every POST of the run must come over one kept-alive connection
//   #! stderr LINE         a line qvhost must write to standard error (${LESSON} is the
//                          script's path); without these lines it must write nothing
// A ${PORT} in the script itself is filled in before the run.
// In transcripts, ${PLUGIN}, ${WINDIR} and ${PORT} stand for what differs between runs,
// and ${REQUEST_SIZE} for what differs between the builds of the plug-in: the 0x6000
// request record holds two pointers and gives its own size, 44 bytes in the 32-bit
// Windows build and 56 in the 64-bit Linux one. The module path (${PLUGIN}) is written
// by the plug-in's platform, as a Windows path in the Win32 build. A connection that the
// server refuses gives the transport's own error number and text, ${IO_ERROR} and
// ${IO_ERROR_TEXT} (libcurl's on Linux, where the text also tells the port and the time
// taken, and WinHTTP's in qvhost.exe).
// Every run begins with the plug-in's registration, the same in all of them: the
// NAME.jsonl files leave it out, and RegisterEventTest checks it once against
// register.jsonl. QV_UPDATE_SCENARIOS=1 rewrites the expected files from the runs instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scenarios/qvhost_harness.h"
#include "scenarios/scenario_files.h"

namespace {

// `name` with ${MACHINE} filled in: the machine name that the plug-in under test gives
// its temporary files (QV_TEST_MACHINE when the plug-in runs elsewhere, under Wine).
std::string WithMachine(std::string name) {
  const char* given = std::getenv("QV_TEST_MACHINE");
  const std::string machine = given != nullptr ? given : qv::platform::MachineName();
  for (size_t at = name.find("${MACHINE}"); at != std::string::npos;
       at = name.find("${MACHINE}", at)) {
    name.replace(at, std::strlen("${MACHINE}"), machine);
  }
  return name;
}

using namespace qvhost_test;

constexpr char kRegisterEvent[] = "{\"event\":\"register\",";

bool IsRegisterEvent(const std::string& line) { return line.starts_with(kRegisterEvent); }

bool Updating() {
  const char* update = std::getenv("QV_UPDATE_SCENARIOS");
  return update != nullptr && std::string(update) == "1";
}

// The registration of the plug-in, as a lesson without statements runs it.
TEST(RegisterEventTest, PluginRegistersItsMessageTable) {
  TempDir windir;
  TempDir output;
  ASSERT_FALSE(windir.path().empty());
  const fs::path lesson = output.path() / "empty.qvs";
  WriteFile(lesson, "");
  const fs::path transcript = output.path() / "transcript.jsonl";
  const ProgramResult run =
      RunProgram({QVHOST_PROGRAM, "run", lesson.string(), "--plugin", QV_PLUGIN_PATH, "--windir",
                  windir.path().string(), "--transcript", transcript.string()},
                 windir.path());
  ASSERT_EQ(0, run.exit_code) << run.out << run.err;
  const std::vector<std::string> got = Lines(ReadFile(transcript));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(1, std::count_if(got.begin(), got.end(), IsRegisterEvent)) << "registered once";
  const fs::path expected_path = fs::path(QV_SCENARIOS_DIR) / "register.jsonl";
  if (Updating()) {
    WriteFile(expected_path, got[0] + "\n");
    GTEST_SKIP() << "rewrote " << expected_path;
  }
  const std::vector<std::string> want = Lines(ReadFile(expected_path));
  ASSERT_EQ(1u, want.size()) << expected_path;
  EXPECT_EQ(want[0], got[0]) << "the first event is the registration";
}

class ScenarioTest : public testing::TestWithParam<Scenario> {};

TEST_P(ScenarioTest, TranscriptMatches) {
  const Scenario& scenario = GetParam();
  const std::string script = ReadFile(scenario.script);
  const Directives directives = ReadDirectives(script);
  fs::path base = scenario.script;
  base.replace_extension();

  TempDir windir;
  TempDir output;
  ASSERT_FALSE(windir.path().empty());
  const fs::path initial = InitialWindir(scenario.script, directives);
  if (fs::is_directory(initial)) fs::copy(initial, windir.path(), fs::copy_options::recursive);
  for (const auto& entry : fs::directory_iterator(windir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.find("${MACHINE}") != std::string::npos) {
      fs::rename(entry.path(), windir.path() / WithMachine(name));
    }
  }

  ScriptedServer server;
  ASSERT_GT(server.port(), 0);
  for (const ScriptedServer::Reply& reply : directives.replies) server.Queue(reply);
  const std::string port = std::to_string(server.port());

  // A lesson that names the server itself runs as a copy with the port filled in.
  fs::path lesson = scenario.script;
  if (script.find("${PORT}") != std::string::npos) {
    lesson = output.path() / scenario.script.filename();
    WriteFile(lesson, ReplaceAll(script, "${PORT}", port));
  }
  const fs::path transcript = output.path() / "transcript.jsonl";
  const std::string plugin = PluginPath();
  std::vector<std::string> argv = {
      QvhostProgram(),        "run",          lesson.string(),     "--plugin",  plugin, "--windir",
      windir.path().string(), "--transcript", transcript.string(), "--timeout", "10"};
  for (const std::string& arg : directives.args) argv.push_back(ReplaceAll(arg, "${PORT}", port));
  const ProgramResult run = RunProgram(argv, windir.path());
  EXPECT_EQ(directives.exit_code, run.exit_code) << run.out << run.err;

  EXPECT_EQ(directives.stderr_lines, Lines(ReplaceAll(run.err, lesson.string(), "${LESSON}")));

  std::string actual = ReadFile(transcript);
  for (const std::string& secret : directives.secrets) {
    EXPECT_EQ(std::string::npos, actual.find(secret)) << "transcript shows " << secret;
    EXPECT_EQ(std::string::npos, run.out.find(secret)) << "screen shows " << secret;
    EXPECT_EQ(std::string::npos, run.err.find(secret)) << "errors show " << secret;
  }
  std::error_code ec;
  const std::string canonical_plugin = fs::canonical(plugin, ec).string();
  actual = ReplaceAll(actual, plugin, "${PLUGIN}");
  if (!canonical_plugin.empty()) actual = ReplaceAll(actual, canonical_plugin, "${PLUGIN}");
  if (const std::string reported = ReportedModulePath(); !reported.empty()) {
    actual = ReplaceAll(actual, ReplaceAll(reported, "\\", "\\\\"), "${PLUGIN}");
  }
  actual = ReplaceAll(actual, "\"request\":{\"size\":" + RequestRecordSize() + ",",
                      "\"request\":{\"size\":${REQUEST_SIZE},");
  const std::string refused = RefusedConnectionError();
  const std::string refused_text = RefusedConnectionText();
  actual = std::regex_replace(
      actual, std::regex("\"io_status\":" + refused + ",\"io_message\":\"" + refused_text + "\""),
      "\"io_status\":$${IO_ERROR},\"io_message\":\"$${IO_ERROR_TEXT}\"");
  actual = std::regex_replace(
      actual, std::regex("IOStatus: " + refused + R"( \\n\\tIOMessage: )" + refused_text),
      R"(IOStatus: $${IO_ERROR} \n\tIOMessage: $${IO_ERROR_TEXT})");
  actual = ReplaceAll(actual, windir.path().string(), "${WINDIR}");
  actual = ReplaceAll(actual, "127.0.0.1:" + port, "127.0.0.1:${PORT}");

  // The registration comes first; RegisterEventTest checks what it holds.
  std::vector<std::string> got = Lines(actual);
  ASSERT_FALSE(got.empty()) << "an empty transcript";
  ASSERT_TRUE(IsRegisterEvent(got[0])) << "the transcript begins with " << got[0];
  got.erase(got.begin());
  EXPECT_EQ(0, std::count_if(got.begin(), got.end(), IsRegisterEvent)) << "registered again";

  const fs::path expected_path = base.string() + ".jsonl";
  if (Updating()) {
    std::string lines;
    for (const std::string& line : got) lines += line + "\n";
    WriteFile(expected_path, lines);
    GTEST_SKIP() << "rewrote " << expected_path;
  }
  ASSERT_TRUE(fs::exists(expected_path)) << "no expected transcript " << expected_path;
  const std::vector<std::string> want = Lines(ReadFile(expected_path));
  for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
    EXPECT_EQ(i < want.size() ? want[i] : "(no line)", i < got.size() ? got[i] : "(no line)")
        << "transcript line " << i + 1;
  }

  const fs::path after = base.string() + ".after";
  if (fs::is_directory(after)) {
    for (const auto& entry : fs::directory_iterator(after)) {
      const fs::path written = windir.path() / entry.path().filename();
      ASSERT_TRUE(fs::exists(written)) << entry.path().filename() << " was not written";
      EXPECT_EQ(ReadFile(entry.path()), ReadFile(written)) << entry.path().filename();
    }
  }
  for (const std::string& gone : directives.gone) {
    EXPECT_FALSE(fs::exists(windir.path() / WithMachine(gone))) << gone << " is still there";
  }
  const std::vector<ScriptedServer::Request> requests = server.requests();
  for (const ScriptedServer::Request& request : requests) {
    EXPECT_EQ("application/x-www-form-urlencoded", request.content_type) << request.body;
    // A new connection shows as a new port at the client's end.
    if (directives.one_connection) {
      EXPECT_EQ(requests.front().remote_port, request.remote_port) << request.body;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lessons, ScenarioTest, testing::ValuesIn(FindScenarios()),
                         [](const testing::TestParamInfo<Scenario>& info) {
                           return info.param.name;
                         });

}  // namespace
