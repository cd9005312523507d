// Lessons against the HACP handlers of open learning management systems, played by
// fake servers on the loopback address that answer with the bytes those handlers send:
// - "moodle_style": names of any letter case, CR LF replies without a version pair,
//   "Course_ID = {WEB-1}" with blanks around the equals sign, ExitAU but no LogOff, and
//   the session's time added to the student's total only at ExitAU;
// - "test_environment_style": only the lower-case names command, session_id and
//   aicc_data, replies with LF line ends, ExitAU but no LogOff;
// - "words_only_style": as "moodle_style", and it stores Lesson_Status and an
//   objective's J_STATUS by a table of the AICC words alone, taking any other status
//   (a letter among them) for "not attempted".
// The lessons run through the qvhost program and the built plug-in (the Win32 ones
// under Wine, through scripts/checks/win32-scenarios), with the standard-HACP server
// profile set in WIN.INI, by hand or by qvhost --server-profile, and without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "qvcmi/form.h"
#include "scenarios/qvhost_harness.h"

namespace {

using namespace qvhost_test;

constexpr char kSessionId[] = "s1042-WEB-1.7";
constexpr char kHandlerPath[] = "/mod/scorm/aicc.php";
constexpr char kPostTimeoutSeconds[] = "10";
constexpr char kProfileWinIni[] = "[intl]\r\nsList=,\r\n[QVInt]\r\nServerProfile=standard-hacp\r\n";
constexpr char kPlainWinIni[] = "[intl]\r\nsList=,\r\n";

fs::path Fixture(const std::string& name) { return fs::path(QV_E2E_FIXTURES_DIR) / name; }

// A form-encoded text decoded; a text with a bad escape is kept as it came.
std::string FormDecode(std::string_view text) {
  return qv::cmi::FormDecode(text).value_or(std::string(text));
}

std::string Lower(std::string_view text) { return qv::cmi::AsciiLower(text); }

// The value of `key` in the [Core] section of an AICC document, as a handler reads it.
std::string CoreValue(const std::string& document, const std::string& key) {
  const std::string lower = Lower(document);
  const size_t core = lower.find("[core]");
  if (core == std::string::npos) return "";
  std::string entry(1, '\n');
  entry.append(Lower(key)).push_back('=');
  const size_t at = lower.find(entry, core);
  if (at == std::string::npos) return "";
  const size_t begin = at + key.size() + 2;
  return document.substr(begin, document.find_first_of("\r\n", begin) - begin);
}

int Seconds(const std::string& hh_mm_ss) {
  int h = 0, m = 0, s = 0;
  if (std::sscanf(hh_mm_ss.c_str(), "%d:%d:%d", &h, &m, &s) != 3) return 0;
  return h * 3600 + m * 60 + s;
}

std::string TimeText(int seconds) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return text;
}

enum class Handler { kMoodleStyle, kTestEnvironmentStyle, kWordsOnlyStyle };

// A status as a handler that knows only the words stores it: "status,exit", each part
// looked up in its table of words; an unknown status is "not attempted", an unknown
// exit none.
struct StoredStatus {
  std::string status;
  std::string exit;
  bool operator==(const StoredStatus&) const = default;
};

std::string Trimmed(const std::string& text) {
  const size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(' ') + 1 - begin);
}

StoredStatus StoreByWords(const std::string& value) {
  static const std::vector<std::string> kStatuses = {"passed",     "completed", "failed",
                                                     "incomplete", "browsed",   "not attempted"};
  static const std::vector<std::string> kExits = {"time-out", "suspend", "logout"};
  const size_t comma = value.find(',');
  const std::string status = Lower(Trimmed(value.substr(0, comma)));
  const std::string exit =
      comma == std::string::npos ? "" : Lower(Trimmed(value.substr(comma + 1)));
  StoredStatus stored;
  stored.status = std::find(kStatuses.begin(), kStatuses.end(), status) != kStatuses.end()
                      ? status
                      : "not attempted";
  if (std::find(kExits.begin(), kExits.end(), exit) != kExits.end()) stored.exit = exit;
  return stored;
}

// The value of `key` in the [Objectives_Status] section, as a handler reads it.
std::string ObjectiveValue(const std::string& document, const std::string& key) {
  const std::string lower = Lower(document);
  const size_t section = lower.find("[objectives_status]");
  if (section == std::string::npos) return "";
  std::string entry(1, '\n');
  entry.append(Lower(key)).push_back('=');
  const size_t at = lower.find(entry, section);
  if (at == std::string::npos) return "";
  const size_t begin = at + entry.size();
  return document.substr(begin, document.find_first_of("\r\n", begin) - begin);
}

// What a fake handler kept of the lesson's reports.
struct Kept {
  std::vector<std::string> commands;  // every command received, as sent
  std::vector<std::string> refused;   // the requests answered with an error
  std::string results;                // the aicc_data of the last PutParam
  std::vector<std::string> interactions;
  int exits = 0;
  std::string total_time = "00:00:00";  // the student's total, added to at ExitAU
  // What a words-only handler stored of the last PutParam.
  StoredStatus lesson_status;
  StoredStatus objective_status;  // of J_STATUS.1
};

// One server session of one student. The initial data is `aicc_data` with CR LF lines.
class FakeLms {
 public:
  FakeLms(Handler handler, std::string aicc_data)
      : handler_(handler),
        aicc_data_(std::move(aicc_data)),
        server_(kHandlerPath, [this](const httplib::Request&, const std::string& body,
                                     httplib::Response& response) {
          std::string reply;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            reply = Answer(body);
          }
          response.set_content(reply, "text/plain");
        }) {}

  int port() const { return server_.port(); }
  std::string LaunchUrl() const {
    const std::string host = "http://127.0.0.1:" + std::to_string(port());
    return host + "/mod/scorm/player.html?AICC_SID=" + kSessionId + "&AICC_URL=" + host +
           kHandlerPath;
  }
  Kept kept() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_;
  }

 private:
  bool lf_lines() const { return handler_ == Handler::kTestEnvironmentStyle; }
  std::string Lines(std::string text) const {
    return lf_lines() ? ReplaceAll(std::move(text), "\r\n", "\n") : text;
  }
  std::string Ok() const {
    return Lines(handler_ != Handler::kTestEnvironmentStyle
                     ? "error=0\r\nerror_text=Successful\r\n"
                     : "error=0\r\nerror_text=Successful\r\nversion=2.0\r\n");
  }
  std::string Refuse(const std::string& body, const std::string& reply) {
    kept_.refused.push_back(body);
    return Lines(reply);
  }

  // The form fields as the handler reads them: any letter case, or only as written.
  std::map<std::string, std::string> Fields(const std::string& body) const {
    std::map<std::string, std::string> fields;
    size_t at = 0;
    while (at <= body.size()) {
      const size_t end = std::min(body.find('&', at), body.size());
      const std::string pair = body.substr(at, end - at);
      const size_t equals = pair.find('=');
      std::string name = FormDecode(pair.substr(0, equals));
      if (handler_ != Handler::kTestEnvironmentStyle) name = Lower(name);
      if (equals != std::string::npos) fields.emplace(name, FormDecode(pair.substr(equals + 1)));
      at = end + 1;
    }
    return fields;
  }

  std::string Answer(const std::string& body) {
    std::map<std::string, std::string> fields = Fields(body);
    const std::string command = Lower(fields["command"]);
    kept_.commands.push_back(fields["command"]);
    if (command.empty() || (command != "getparam" && command != "putparam" &&
                            command != "putinteractions" && command != "exitau")) {
      return Refuse(body, handler_ != Handler::kTestEnvironmentStyle
                              ? "error=1\r\nerror_text=Invalid Command\r\n"
                              : "error=1\r\nerror_text=Unknown command\r\n");
    }
    if (fields["session_id"] != kSessionId || kept_.exits > 0) {
      return Refuse(body, "error=3\r\nerror_text=Invalid Session ID\r\n");
    }
    if (command == "getparam") return Ok() + Lines("aicc_data=" + aicc_data_);
    if (command == "putparam") {
      kept_.results = fields["aicc_data"];
      if (handler_ == Handler::kWordsOnlyStyle) {
        kept_.lesson_status = StoreByWords(CoreValue(kept_.results, "Lesson_Status"));
        kept_.objective_status = StoreByWords(ObjectiveValue(kept_.results, "J_STATUS.1"));
      }
    } else if (command == "putinteractions") {
      const std::string records = fields["aicc_data"];
      // The first line names the fields; each further line is one record.
      size_t at = records.find('\n');
      while (at != std::string::npos && at + 1 < records.size()) {
        const size_t end = records.find('\n', at + 1);
        std::string line = records.substr(at + 1, end - at - 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) kept_.interactions.push_back(line);
        at = end;
      }
    } else {
      ++kept_.exits;
      kept_.total_time =
          TimeText(Seconds(kept_.total_time) + Seconds(CoreValue(kept_.results, "Time")));
    }
    return Ok();
  }

  Handler handler_;
  std::string aicc_data_;
  mutable std::mutex mutex_;
  Kept kept_;
  // Last, so that it stops serving before the members its answers use are gone.
  LoopbackPostServer server_;
};

// The data of the open_lms.qvs fixture, as the handler writes it.
constexpr char kOpenLmsData[] =
    "[Core]\r\nStudent_ID=s1042\r\nStudent_Name=Lee, Ann\r\nLesson_Location=\r\nCredit=C\r\n"
    "Lesson_Status=not attempted\r\nScore=\r\nTime=00:00:00\r\nLesson_Mode=normal\r\n"
    "[Core_Lesson]\r\n\r\n[Core_Vendor]\r\ntheme=dark\r\n[Evaluation]\r\n"
    "Course_ID = {WEB-1}\r\n[Student_Data]\r\nMastery_Score = 80\r\nAttempt_Number = 1\r\n"
    "[Objectives_Status]\r\nJ_ID.1 = OBJ-1\r\nJ_Status.1 = not attempted\r\n";
// The data of the Web example (examples/web), with the same spacing.
constexpr char kExampleData[] =
    "[Core]\r\nStudent_ID=s1042\r\nStudent_Name=Lee, Ann\r\nLesson_Location=\r\nCredit=C\r\n"
    "Lesson_Status=not attempted\r\nScore=\r\nTime=00:00:00\r\n[Core_Lesson]\r\n\r\n"
    "[Core_Vendor]\r\ntheme=dark\r\n[Evaluation]\r\nCourse_ID = SAFETY-101\r\n"
    "[Student_Data]\r\nMastery_Score = 80\r\nAttempt_Number = 1\r\n"
    "[Objectives_Status]\r\nJ_ID.1 = OBJ-WEB\r\nJ_Status.1 = not attempted\r\n"
    "[Student_Demographics]\r\nNative_Language = English\r\n";

enum class Profile { kNone, kInWinIni, kByQvhost };

struct OpenLmsCase {
  const char* name;
  Handler handler;
  Profile profile;
  bool example;  // examples/web/lesson.qvs rather than the open_lms.qvs fixture
};

void PrintTo(const OpenLmsCase& row, std::ostream* out) { *out << row.name; }

const OpenLmsCase kOpenLmsRuns[] = {
    {"moodle_style_profile_in_win_ini", Handler::kMoodleStyle, Profile::kInWinIni, false},
    {"moodle_style_profile_by_qvhost", Handler::kMoodleStyle, Profile::kByQvhost, false},
    {"moodle_style_without_profile", Handler::kMoodleStyle, Profile::kNone, false},
    {"moodle_style_example", Handler::kMoodleStyle, Profile::kInWinIni, true},
    {"test_environment_style_profile_in_win_ini", Handler::kTestEnvironmentStyle,
     Profile::kInWinIni, false},
    {"test_environment_style_profile_by_qvhost", Handler::kTestEnvironmentStyle, Profile::kByQvhost,
     false},
    {"test_environment_style_without_profile", Handler::kTestEnvironmentStyle, Profile::kNone,
     false},
    {"test_environment_style_example", Handler::kTestEnvironmentStyle, Profile::kInWinIni, true},
    {"words_only_style_profile_in_win_ini", Handler::kWordsOnlyStyle, Profile::kInWinIni, false},
    {"words_only_style_example", Handler::kWordsOnlyStyle, Profile::kInWinIni, true},
};

class OpenLmsTest : public testing::TestWithParam<OpenLmsCase> {};

bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_P(OpenLmsTest, LessonReportsEverythingOnlyUnderTheProfile) {
  const OpenLmsCase& row = GetParam();
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path windir = dir.path() / "windir";
  fs::create_directory(windir);
  // WIN.INI is always written, so that a run under Wine leaves the prefix's own as it was.
  WriteFile(windir / "WIN.INI", row.profile == Profile::kInWinIni ? kProfileWinIni : kPlainWinIni);
  FakeLms lms(row.handler, row.example ? kExampleData : kOpenLmsData);
  ASSERT_GT(lms.port(), 0);
  const fs::path lesson =
      row.example ? fs::path(QV_EXAMPLES_DIR) / "web" / "lesson.qvs" : Fixture("open_lms.qvs");
  std::vector<std::string> argv = {QvhostProgram(), "run",       lesson.string(),    "--plugin",
                                   PluginPath(),    "--windir",  windir.string(),    "--launch",
                                   lms.LaunchUrl(), "--timeout", kPostTimeoutSeconds};
  if (row.profile == Profile::kByQvhost) {
    argv.push_back("--server-profile");
    argv.push_back("standard-hacp");
  }
  const ProgramResult run = RunProgram(argv, dir.path());
  const Kept kept = lms.kept();

  if (row.profile == Profile::kNone) {
    // As before the profile: the plug-in refuses the replies (or the handler the
    // requests), the lesson is told so, and no attempt is closed.
    EXPECT_EQ(1, run.exit_code) << run.out << run.err;
    EXPECT_TRUE(Holds(run.out, "QVInitialize() -> 0")) << run.out;
    EXPECT_TRUE(Holds(run.out, row.handler == Handler::kMoodleStyle
                                   ? "missing Version name-value pair."
                                   : "Error: 1\n      error_text=Unknown command"))
        << run.out;
    EXPECT_EQ(0, kept.exits);
    EXPECT_EQ("00:00:00", kept.total_time);
    for (const std::string& command : kept.commands) EXPECT_NE("ExitAU", command);
    if (row.handler == Handler::kTestEnvironmentStyle) {
      EXPECT_EQ(kept.refused.size(), kept.commands.size()) << "every request refused";
      EXPECT_TRUE(kept.interactions.empty());
    }
    return;
  }

  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_TRUE(Holds(run.out, " held, 0 failed\n")) << run.out;
  EXPECT_EQ("", run.err);
  EXPECT_TRUE(kept.refused.empty()) << kept.refused.front();
  EXPECT_EQ(1, kept.exits);
  EXPECT_EQ("00:05:00", kept.total_time) << "the session's time is added at ExitAU";
  ASSERT_EQ(2u, kept.interactions.size());
  EXPECT_TRUE(Holds(kept.interactions[0], "\"Q1\"")) << kept.interactions[0];
  EXPECT_TRUE(Holds(kept.interactions[1], "\"Q2\"")) << kept.interactions[1];
  const std::string& results = kept.results;
  EXPECT_EQ("85", CoreValue(results, "Score")) << results;
  EXPECT_EQ("00:05:00", CoreValue(results, "Time")) << results;
  EXPECT_EQ(row.example ? "page 2" : "page 3", CoreValue(results, "Lesson_Location")) << results;
  // The status that QVSetPassed composes goes out as its word under the profile.
  EXPECT_EQ("passed", CoreValue(results, "Lesson_Status")) << results;
  if (row.handler == Handler::kWordsOnlyStyle) {
    EXPECT_EQ((StoredStatus{"passed", ""}), kept.lesson_status) << results;
    EXPECT_EQ((StoredStatus{"passed", ""}), kept.objective_status) << results;
  }
  // Section and key names as the plug-in writes them; the handler reads them in any case.
  const std::string objective = row.example ? "OBJ-WEB" : "OBJ-1";
  for (const std::string& part :
       {"[objectives_status]\r\nj_id.1=" + Lower(objective), std::string("j_status.1=passed"),
        std::string("j_score.1=90"), std::string("[comments]\r\n"), std::string("<1>clear"),
        std::string("<e.1>\r\n<2>more pictures")}) {
    EXPECT_TRUE(Holds(Lower(results), part)) << part << " not in\n" << results;
  }
  if (!row.example) {
    EXPECT_TRUE(Holds(results, "[Core_Vendor]\r\ntheme=light")) << results;
  }
  // The Web example adds no interaction after its flush.
  std::vector<std::string> wanted = {"GetParam", "PutParam",        "PutInteractions",
                                     "PutParam", "PutInteractions", "ExitAU"};
  if (row.example) wanted.erase(wanted.begin() + 4);
  EXPECT_EQ(wanted, kept.commands);
  if (row.profile == Profile::kByQvhost) {
    EXPECT_TRUE(Holds(ReadFile(windir / "WIN.INI"), "[QVInt]\r\nServerProfile=standard-hacp\r\n"))
        << ReadFile(windir / "WIN.INI");
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, OpenLmsTest, testing::ValuesIn(kOpenLmsRuns),
                         [](const testing::TestParamInfo<OpenLmsCase>& info) {
                           return std::string(info.param.name);
                         });

// Every status that the plug-in composes reaches a handler that reads only the words
// as the lesson reported it: the lesson status, its exit, and an objective's status
// from its flags.
struct WordsOnlyCase {
  const char* name;
  const char* call;
  StoredStatus lesson_status;
  StoredStatus objective_status;
};

void PrintTo(const WordsOnlyCase& row, std::ostream* out) { *out << row.name; }

const WordsOnlyCase kWordsOnlyRuns[] = {
    {"failed", "QVSetFailed()", {"failed", ""}, {"not attempted", ""}},
    {"completed", "QVSetCompleted()", {"completed", ""}, {"not attempted", ""}},
    {"started", "QVSetStarted()", {"incomplete", ""}, {"not attempted", ""}},
    {"timed_out", "QVSetTimedOut()", {"not attempted", "time-out"}, {"not attempted", ""}},
    {"logged_out", "QVSetLoggedOut()", {"not attempted", "logout"}, {"not attempted", ""}},
    {"objective_failed_by_flags",
     "QVSetObj(1, \"OBJ-1\", 40, \"\", 0, 0, 0, 1)",
     {"not attempted", ""},
     {"failed", ""}},
    {"objective_completed_by_flags",
     "QVSetObj(1, \"OBJ-1\", 90, \"\", 0, 1, 0, 0)",
     {"not attempted", ""},
     {"completed", ""}},
};

class WordsOnlyHandlerTest : public testing::TestWithParam<WordsOnlyCase> {};

TEST_P(WordsOnlyHandlerTest, StoresTheStatusTheLessonReported) {
  const WordsOnlyCase& row = GetParam();
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path windir = dir.path() / "windir";
  fs::create_directory(windir);
  WriteFile(windir / "WIN.INI", kProfileWinIni);
  const fs::path lesson = dir.path() / "lesson.qvs";
  WriteFile(lesson, std::string("expect QVInitialize() == 1\nexpect QVGetObjCount() == 1\n") +
                        row.call + "\nexpect QVFinish() == 1\nexpect QVGetLastError() == 0\n");
  FakeLms lms(Handler::kWordsOnlyStyle, kOpenLmsData);
  ASSERT_GT(lms.port(), 0);
  const ProgramResult run =
      RunProgram({QvhostProgram(), "run", lesson.string(), "--plugin", PluginPath(), "--windir",
                  windir.string(), "--launch", lms.LaunchUrl(), "--timeout", kPostTimeoutSeconds},
                 dir.path());
  const Kept kept = lms.kept();
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_TRUE(kept.refused.empty()) << kept.refused.front();
  EXPECT_EQ(row.lesson_status, kept.lesson_status) << kept.results;
  EXPECT_EQ(row.objective_status, kept.objective_status) << kept.results;
}

INSTANTIATE_TEST_SUITE_P(Runs, WordsOnlyHandlerTest, testing::ValuesIn(kWordsOnlyRuns),
                         [](const testing::TestParamInfo<WordsOnlyCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
