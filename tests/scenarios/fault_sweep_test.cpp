// Whole lessons with one fault each: the scenarios run through qvhost and the test-only
// build of the plug-in (qvint_faults), once without a fault and then with its K-th
// allocation, or its K-th platform call, failing, for every K the lesson reaches. Every
// lesson ends with QVFinish() and QVGetLastError(), so that it always asks. Each run:
//   - ends as qvhost ends a lesson (no crash, no hang; an expectation may fail);
//   - leaves every file as it was across the failed call ("changed" in the report);
//   - keeps the lines that the lesson did not touch: a line that the Windows directory
//     held before the run and still holds after the run without a fault is there;
//   - and when a write or an allocation failed and what the lesson wrote (the files, the
//     documents sent) is not what the run without a fault wrote, the lesson was told: one of the
//     calls that report a failure (LastError, QVInitialize, QVFlush, QVFinish, QVLogin, QVLogout)
//     answered otherwise than in the run without a fault, or the closing calls report a failure.
// The platform sweep runs the Lan scenarios, the allocation sweep all of them.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "scenarios/qvhost_harness.h"
#include "scenarios/scenario_files.h"

namespace {

using namespace qvhost_test;

// Far beyond the fault points of any scenario; a sweep that reaches it has a fault.
constexpr int64_t kMaxFaultPoints = 20000;
// Lines added to every lesson, so that it asks whether its results were kept.
constexpr char kClosingCalls[] = "\nQVFinish()\nQVGetLastError()\n";

enum class Fault { kAllocation, kPlatform };

struct SweepCase {
  Scenario scenario;
  Fault fault;
};

void PrintTo(const SweepCase& c, std::ostream* out) {
  *out << c.scenario.name << (c.fault == Fault::kAllocation ? " allocation" : " platform");
}

struct FaultReport {
  int64_t allocations = 0;
  int64_t platform_calls = 0;
  bool fired = false;
  std::string fired_call;
  std::vector<std::string> changed;
};

FaultReport ReadReport(const fs::path& path) {
  FaultReport report;
  for (const std::string& line : Lines(ReadFile(path))) {
    const size_t space = line.find(' ');
    const std::string name = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (name == "allocations") report.allocations = std::stoll(value);
    if (name == "platform_calls") report.platform_calls = std::stoll(value);
    if (name == "fired") report.fired = value == "1";
    if (name == "fired_call") report.fired_call = value;
    if (name == "changed") report.changed.push_back(value);
  }
  return report;
}

struct CallEvent {
  std::string function;
  std::string result;
};

struct LessonRun {
  int exit_code = -1;
  std::string out;
  std::string err;
  bool reported = false;
  FaultReport report;
  std::vector<CallEvent> calls;
  std::map<std::string, std::string> files;  // the Windows directory afterwards, by name
  std::vector<std::string> sent;             // the PutParam and PutInteractions bodies
};

std::map<std::string, std::string> FilesOf(const fs::path& directory) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(directory, ec)) {
    if (!entry.is_regular_file()) continue;
    files[fs::relative(entry.path(), directory).string()] = ReadFile(entry.path());
  }
  return files;
}

std::vector<CallEvent> CallsOf(const std::string& transcript) {
  static const std::regex kCall(R"re(^\{"event":"call","function":"([^"]*)".*"result":(.*)\}$)re");
  std::vector<CallEvent> calls;
  for (const std::string& line : Lines(transcript)) {
    std::smatch match;
    if (std::regex_match(line, match, kCall)) calls.push_back({match[1], match[2]});
  }
  return calls;
}

// Runs the scenario with `env` added to qvhost's environment (the fault, if any).
LessonRun RunLesson(const Scenario& scenario, const std::vector<std::string>& fault_env) {
  const std::string script = ReadFile(scenario.script);
  const Directives directives = ReadDirectives(script);
  TempDir windir;
  TempDir output;
  LessonRun run;
  if (windir.path().empty() || output.path().empty()) return run;
  const fs::path initial = InitialWindir(scenario.script, directives);
  if (fs::is_directory(initial)) fs::copy(initial, windir.path(), fs::copy_options::recursive);

  ScriptedServer server;
  if (server.port() <= 0) return run;
  for (const ScriptedServer::Reply& reply : directives.replies) server.Queue(reply);
  const std::string port = std::to_string(server.port());
  const fs::path lesson = output.path() / scenario.script.filename();
  WriteFile(lesson, ReplaceAll(script, "${PORT}", port) + kClosingCalls);
  const fs::path transcript = output.path() / "transcript.jsonl";
  const fs::path report = output.path() / "faults";
  std::vector<std::string> argv = {QVHOST_PROGRAM,
                                   "run",
                                   lesson.string(),
                                   "--plugin",
                                   QV_FAULT_PLUGIN_PATH,
                                   "--windir",
                                   windir.path().string(),
                                   "--transcript",
                                   transcript.string(),
                                   "--timeout",
                                   "10"};
  for (const std::string& arg : directives.args) argv.push_back(ReplaceAll(arg, "${PORT}", port));
  std::vector<std::string> env = fault_env;
  env.push_back("QV_FAULT_REPORT=" + report.string());
  const ProgramResult result = RunProgram(argv, windir.path(), env);
  run.exit_code = result.exit_code;
  run.out = result.out;
  run.err = result.err;
  run.reported = fs::exists(report);
  run.report = ReadReport(report);
  std::string events = ReadFile(transcript);
  events = ReplaceAll(events, windir.path().string(), "${WINDIR}");
  events = ReplaceAll(events, "127.0.0.1:" + port, "127.0.0.1:${PORT}");
  run.calls = CallsOf(events);
  run.files = FilesOf(windir.path());
  for (const ScriptedServer::Request& request : server.requests()) {
    if (request.body.starts_with("Command=PutParam&") ||
        request.body.starts_with("Command=PutInteractions&")) {
      run.sent.push_back(request.body);
    }
  }
  return run;
}

bool ReportsFailure(const std::string& function) {
  static const std::set<std::string> kReporting = {"QVGetLastError", "QVInitialize", "QVFlush",
                                                   "QVFinish",       "QVLogin",      "QVLogout"};
  return kReporting.count(function) != 0;
}

// Whether the lesson learnt of a failure: a call that reports one answered otherwise
// than without the fault, or the closing QVFinish() and QVGetLastError() say that not
// everything was kept.
bool Told(const LessonRun& clean, const LessonRun& faulty) {
  for (size_t i = 0; i < clean.calls.size() && i < faulty.calls.size(); ++i) {
    if (ReportsFailure(clean.calls[i].function) &&
        clean.calls[i].result != faulty.calls[i].result) {
      return true;
    }
  }
  const size_t n = faulty.calls.size();
  return n >= 2 && faulty.calls[n - 2].function == "QVFinish" &&
         faulty.calls[n - 1].function == "QVGetLastError" &&
         (faulty.calls[n - 2].result == "0" || faulty.calls[n - 1].result != "0");
}

// A failed write must be known. A failed read answers as the system answers for a
// missing file or key (the default), which the lesson cannot tell from an input without
// that value: what it changes later is not asked about, only that no file is harmed.
bool MustBeTold(Fault fault, const std::string& fired_call) {
  if (fault == Fault::kAllocation) return true;
  static const std::set<std::string> kWrites = {"file_replace", "file_create", "file_append",
                                                "file_lock", "private_profile_write"};
  return kWrites.count(fired_call) != 0;
}

// The files that hold results: all but PARAM.CMI, the input, whose removal by
// QVReadComplete is not looked at (a PARAM.CMI that stays loses no result).
std::map<std::string, std::string> Results(std::map<std::string, std::string> files) {
  files.erase("PARAM.CMI");
  return files;
}

std::set<std::string> LineSet(const std::string& text) {
  const std::vector<std::string> lines = Lines(text);
  return {lines.begin(), lines.end()};
}

// What was written otherwise than without the fault, for the failure message.
std::string Differences(const LessonRun& clean, const LessonRun& faulty) {
  std::string text;
  std::set<std::string> names;
  for (const auto& [name, bytes] : clean.files) names.insert(name);
  for (const auto& [name, bytes] : faulty.files) names.insert(name);
  for (const std::string& name : names) {
    const auto a = clean.files.find(name);
    const auto b = faulty.files.find(name);
    const std::string before = a == clean.files.end() ? "(none)" : a->second;
    const std::string after = b == faulty.files.end() ? "(none)" : b->second;
    if (before != after) text += name + " is\n" + after + "\ninstead of\n" + before + "\n";
  }
  if (clean.sent != faulty.sent) {
    text += "sent:\n";
    for (const std::string& body : faulty.sent) text += body + "\n";
    text += "instead of:\n";
    for (const std::string& body : clean.sent) text += body + "\n";
  }
  return text;
}

class FaultSweepTest : public testing::TestWithParam<SweepCase> {};

TEST_P(FaultSweepTest, EveryFaultLeavesTheFilesAndIsKnown) {
  // Another build of the plug-in (QV_TEST_PLUGIN, the Win32 one under Wine) has no fault
  // points: the sweep is of the test-only build of this tree.
  if (PluginPath() != QV_PLUGIN_PATH) GTEST_SKIP() << "the plug-in under test has no fault points";
  const SweepCase& c = GetParam();
  const char* variable =
      c.fault == Fault::kAllocation ? "QV_FAULT_ALLOCATION=" : "QV_FAULT_PLATFORM=";
  const LessonRun clean = RunLesson(c.scenario, {});
  ASSERT_TRUE(clean.reported) << "the fault build wrote no report:\n" << clean.out << clean.err;
  ASSERT_LT(clean.exit_code, 2) << clean.out << clean.err;
  ASSERT_FALSE(clean.calls.empty());

  // The lines of the Windows directory that the lesson leaves as they were.
  std::map<std::string, std::set<std::string>> untouched;
  {
    const Directives directives = ReadDirectives(ReadFile(c.scenario.script));
    const fs::path initial = InitialWindir(c.scenario.script, directives);
    if (fs::is_directory(initial)) {
      for (const auto& [name, bytes] : FilesOf(initial)) {
        const auto after = clean.files.find(name);
        if (after == clean.files.end()) continue;
        std::set<std::string> kept;
        const std::set<std::string> later = LineSet(after->second);
        for (const std::string& line : LineSet(bytes)) {
          if (later.count(line) != 0) kept.insert(line);
        }
        untouched[name] = kept;
      }
    }
  }

  int64_t k = 1;
  for (; k < kMaxFaultPoints; ++k) {
    const LessonRun run = RunLesson(c.scenario, {variable + std::to_string(k)});
    if (run.reported && !run.report.fired) break;
    SCOPED_TRACE("fault point " + std::to_string(k) +
                 (run.report.fired_call.empty() ? "" : " (" + run.report.fired_call + ")"));
    ASSERT_TRUE(run.reported) << "exit " << run.exit_code << "\n" << run.out << run.err;
    EXPECT_TRUE(run.exit_code == clean.exit_code || run.exit_code == 1)
        << "exit " << run.exit_code << "\n"
        << run.out << run.err;
    EXPECT_EQ(run.calls.size(), clean.calls.size()) << run.out << run.err;
    EXPECT_TRUE(run.report.changed.empty())
        << "changed across the failed call: " << run.report.changed.front();
    for (const auto& [name, lines] : untouched) {
      const auto found = run.files.find(name);
      const std::set<std::string> now =
          found == run.files.end() ? std::set<std::string>{} : LineSet(found->second);
      for (const std::string& line : lines) {
        EXPECT_EQ(now.count(line), 1u) << name << " lost the line " << line;
      }
    }
    if (MustBeTold(c.fault, run.report.fired_call) &&
        (Results(run.files) != Results(clean.files) || run.sent != clean.sent)) {
      EXPECT_TRUE(Told(clean, run)) << "a result changed and the lesson was not told:\n"
                                    << Differences(clean, run) << run.out;
    }
    if (testing::Test::HasFailure()) break;
  }
  EXPECT_LT(k, kMaxFaultPoints);
  RecordProperty("fault_points", std::to_string(k - 1));
  std::cout << "fault points of " << c.scenario.name << ": " << k - 1 << '\n';
}

std::vector<SweepCase> SweepCases() {
  std::vector<SweepCase> cases;
  for (const Scenario& scenario : FindScenarios()) {
    cases.push_back({scenario, Fault::kAllocation});
    if (scenario.name.starts_with("lan_")) cases.push_back({scenario, Fault::kPlatform});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Lessons, FaultSweepTest, testing::ValuesIn(SweepCases()),
                         [](const testing::TestParamInfo<SweepCase>& info) {
                           return info.param.scenario.name + (info.param.fault == Fault::kAllocation
                                                                  ? "_Allocation"
                                                                  : "_Platform");
                         });

}  // namespace
