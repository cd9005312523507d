// End to end: the qvcmi program serves on the loopback address from a fresh database;
// the qvhost program runs lesson scripts through the built plug-in against it, and
// `qvcmi show` tells what the CMI system kept. Every program runs with a time limit,
// and every server a test starts is stopped when the test ends.
//
// Beside this file, in fixtures/: lesson.ini (the lesson's initial AICC data), the
// lesson scripts (NAME.qvs) and what `qvcmi show` must print after them (NAME.show).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scenarios/qvhost_harness.h"
#include "scenarios/scenario_files.h"

namespace {

using namespace qvhost_test;

constexpr auto kProgramLimit = std::chrono::seconds(60);
constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kStopLimit = std::chrono::seconds(10);
constexpr auto kPollStep = std::chrono::milliseconds(10);
constexpr char kPostTimeoutSeconds[] = "10";
constexpr char kListening[] = "qvcmi listening on ";

constexpr char kStudent[] = "S1042";
constexpr char kStudentName[] = "Lee, Ann";
constexpr char kPassword[] = "s3cr&t pw=1";
constexpr char kNoPasswordStudent[] = "S2000";
constexpr char kLesson[] = "L-E2E";
constexpr char kCourse[] = "C-101";
constexpr char kMastery[] = "80";

fs::path Fixture(const std::string& name) { return fs::path(QV_E2E_FIXTURES_DIR) / name; }

// The environment without proxy variables and WINDIR, so that every POST goes straight
// to the loopback server and the Windows directory is the one given.
std::vector<std::string> CleanEnvironment() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view pair(*entry);
    const std::string_view name = pair.substr(0, pair.find('='));
    bool removed = false;
    for (std::string_view gone : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                  "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY", "WINDIR"}) {
      removed = removed || name == gone;
    }
    if (!removed) env.emplace_back(pair);
  }
  return env;
}

// Starts `argv` with standard input from `in_path` (or /dev/null) and its output into
// the two files. Returns the child's id, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const fs::path& in_path, const fs::path& out_path,
            const fs::path& err_path) {
  const std::vector<std::string> env_texts = CleanEnvironment();
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& entry : env_texts) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  const std::string in = in_path.empty() ? "/dev/null" : in_path.string();
  const pid_t child = fork();
  if (child == 0) {
    const int in_fd = open(in.c_str(), O_RDONLY);
    const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(127);
    dup2(in_fd, STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  return child;
}

// The child's exit status (128 + signal when a signal ended it). A child still running
// after `limit` is killed, and the result is nullopt.
std::optional<int> WaitFor(pid_t child, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ProgramResult RunChild(const std::vector<std::string>& argv, const std::string& input = "") {
  TempDir capture;
  const fs::path in = capture.path() / "in";
  WriteFile(in, input);
  ProgramResult result;
  const pid_t child = Spawn(argv, in, capture.path() / "out", capture.path() / "err");
  if (child < 0) return result;
  const std::optional<int> status = WaitFor(child, kProgramLimit);
  result.exit_code = status.value_or(-1);
  result.out = ReadFile(capture.path() / "out");
  result.err = ReadFile(capture.path() / "err");
  if (!status) result.err += "\n(killed: still running after the time limit)";
  return result;
}

// `qvcmi serve` on 127.0.0.1, port 0, as a child process; stopped at the latest by the
// destructor.
class CmiServer {
 public:
  CmiServer(const fs::path& db, const fs::path& dir, const std::vector<std::string>& extra = {})
      : out_(dir / "serve.out") {
    // An earlier server's line must not be taken for this one's.
    std::error_code ignored;
    fs::remove(out_, ignored);
    std::vector<std::string> argv = {QVCMI_PROGRAM, "serve",    "--db",
                                     db.string(),   "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    pid_ = Spawn(argv, {}, out_, dir / "serve.err");
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      const std::string text = ReadFile(out_);
      const size_t end = text.find('\n');
      if (end != std::string::npos && text.starts_with(kListening)) {
        url_ = text.substr(sizeof kListening - 1, end - (sizeof kListening - 1));
        return;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(kPollStep);
    }
  }
  ~CmiServer() { Stop(SIGTERM); }
  CmiServer(const CmiServer&) = delete;
  CmiServer& operator=(const CmiServer&) = delete;

  // "http://127.0.0.1:PORT/"; empty when the server did not start.
  const std::string& url() const { return url_; }
  bool running() const { return pid_ > 0; }

  // Sends `signal` and waits; the exit status, or nullopt when it had to be killed.
  std::optional<int> Stop(int signal) {
    if (pid_ <= 0) return std::nullopt;
    kill(pid_, signal);
    const std::optional<int> status = WaitFor(pid_, kStopLimit);
    pid_ = -1;
    return status;
  }

 private:
  fs::path out_;
  pid_t pid_ = -1;
  std::string url_;
};

class EndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    fs::create_directory(windir_);
    AddStudent(kStudent, kStudentName, kPassword);
    AddStudent(kNoPasswordStudent, "Roe, Rob", std::nullopt);
    AddLesson(kLesson, kCourse, Fixture("lesson.ini"));
    StartServer();
  }

  // The server stops cleanly on SIGTERM and has reported nothing (nor has a sanitizer).
  void TearDown() override {
    if (server_ == nullptr || !server_->running()) return;
    EXPECT_EQ(0, server_->Stop(SIGTERM));
    EXPECT_EQ("", ReadFile(dir_.path() / "serve.err"));
  }

  ProgramResult Cmi(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), QVCMI_PROGRAM);
    args.push_back("--db");
    args.push_back(db_.string());
    return RunChild(args, input);
  }

  void AddStudent(const std::string& id, const std::string& name,
                  std::optional<std::string> password) {
    const ProgramResult added =
        password ? Cmi({"add-student", id, "--name", name, "--password-stdin"}, *password + "\n")
                 : Cmi({"add-student", id, "--name", name});
    ASSERT_EQ(0, added.exit_code) << added.err;
  }

  void AddLesson(const std::string& id, const std::string& course, const fs::path& param) {
    const ProgramResult added = Cmi(
        {"add-lesson", id, "--course", course, "--mastery", kMastery, "--param", param.string()});
    ASSERT_EQ(0, added.exit_code) << added.err;
  }

  void StartServer(const std::vector<std::string>& extra = {}) {
    server_.reset();
    server_ = std::make_unique<CmiServer>(db_, dir_.path(), extra);
    ASSERT_FALSE(server_->url().empty()) << ReadFile(dir_.path() / "serve.err");
  }

  // A new server session (with the server behaviour options given); the launch URL.
  std::string Launch(const std::string& student, const std::string& lesson,
                     const std::vector<std::string>& behaviour = {}) {
    std::vector<std::string> args = {"launch", student, lesson};
    args.insert(args.end(), behaviour.begin(), behaviour.end());
    const ProgramResult launched = Cmi(args);
    EXPECT_EQ(0, launched.exit_code) << launched.err;
    std::string url = launched.out;
    while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) url.pop_back();
    return url;
  }

  ProgramResult RunLesson(const fs::path& lesson, const std::string& launch_url) {
    return RunChild({QvhostProgram(), "run", lesson.string(), "--plugin", PluginPath(), "--windir",
                     windir_.string(), "--launch", launch_url, "--transcript", transcript_.string(),
                     "--timeout", kPostTimeoutSeconds});
  }

  // A lesson script from the fixtures with ${URL} and ${PASSWORD} filled in.
  fs::path PrepareLesson(const std::string& name) {
    std::string text = ReadFile(Fixture(name));
    text = ReplaceAll(text, "${URL}", server_->url());
    text = ReplaceAll(text, "${PASSWORD}", kPassword);
    const fs::path lesson = dir_.path() / name;
    WriteFile(lesson, text);
    return lesson;
  }

  std::string Show(const std::string& student, const std::string& lesson) {
    const ProgramResult shown = Cmi({"show", student, lesson});
    EXPECT_EQ(0, shown.exit_code) << shown.err;
    return shown.out;
  }

  TempDir dir_;
  fs::path db_ = dir_.path() / "cmi.db";
  fs::path windir_ = dir_.path() / "windir";
  fs::path transcript_ = dir_.path() / "transcript.jsonl";
  std::unique_ptr<CmiServer> server_;
};

// Every expectation of the script held, and the run wrote no warning or error.
void ExpectLessonHeld(const ProgramResult& run) {
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_NE(std::string::npos, run.out.find(" held, 0 failed\n")) << run.out;
  EXPECT_EQ("", run.err);
}

TEST_F(EndToEndTest, SecondSessionReadsBackWhatTheFirstStored) {
  const std::string first_url = Launch(kStudent, kLesson);
  ExpectLessonHeld(RunLesson(Fixture("first_session.qvs"), first_url));
  EXPECT_EQ(ReadFile(Fixture("first_session.show")), Show(kStudent, kLesson));

  // Killed without warning: what it acknowledged is kept. The next server has a new port.
  EXPECT_EQ(128 + SIGKILL, server_->Stop(SIGKILL));
  StartServer();
  const std::string second_url = Launch(kStudent, kLesson);
  EXPECT_NE(first_url, second_url);
  ExpectLessonHeld(RunLesson(Fixture("second_session.qvs"), second_url));
  EXPECT_EQ(ReadFile(Fixture("second_session.show")), Show(kStudent, kLesson));
}

TEST_F(EndToEndTest, ExampleWebLessonHoldsAgainstTheServer) {
  AddLesson("WEB-1", "SAFETY-101", fs::path(QV_EXAMPLES_DIR) / "web" / "lesson.ini");
  ExpectLessonHeld(
      RunLesson(fs::path(QV_EXAMPLES_DIR) / "web" / "lesson.qvs", Launch(kStudent, "WEB-1")));
}

TEST_F(EndToEndTest, LoginSignsOnWithTheStoredPassword) {
  const ProgramResult run =
      RunLesson(PrepareLesson("login.qvs"), server_->url() + "lessons/login.html?course=7");
  ExpectLessonHeld(run);
  EXPECT_EQ(ReadFile(Fixture("login.show")), Show(kStudent, kLesson));
  for (const std::string& seen : {run.out, run.err, ReadFile(transcript_)}) {
    EXPECT_EQ(std::string::npos, seen.find(kPassword)) << seen;
  }
}

// Lessons of several students post at the same time; each keeps its own results.
TEST_F(EndToEndTest, ParallelLessonsKeepTheirOwnResults) {
  constexpr int kLessons = 6;
  const std::string script = ReadFile(Fixture("parallel.qvs"));
  std::vector<pid_t> children;
  for (int n = 1; n <= kLessons; ++n) {
    const std::string id = std::string("P") + std::to_string(n);
    AddStudent(id, "Student " + std::to_string(n), std::nullopt);
    const fs::path run_dir = dir_.path() / id;
    fs::create_directory(run_dir);
    WriteFile(run_dir / "parallel.qvs", ReplaceAll(script, "${N}", std::to_string(n)));
    children.push_back(Spawn({QvhostProgram(), "run", (run_dir / "parallel.qvs").string(),
                              "--plugin", PluginPath(), "--windir", run_dir.string(), "--launch",
                              Launch(id, kLesson), "--timeout", kPostTimeoutSeconds},
                             {}, run_dir / "out", run_dir / "err"));
  }
  std::vector<std::optional<int>> statuses;
  for (const pid_t child : children) {
    statuses.push_back(child > 0 ? WaitFor(child, kProgramLimit) : std::nullopt);
  }
  for (int n = 1; n <= kLessons; ++n) {
    const std::string id = std::string("P") + std::to_string(n);
    const fs::path run_dir = dir_.path() / id;
    EXPECT_EQ(0, statuses[n - 1]) << ReadFile(run_dir / "out");
    const std::string shown = Show(id, kLesson);
    const std::string digit = std::to_string(n);
    for (const std::string& line : std::vector<std::string>{
             "lesson_location: page " + digit, "lesson_status: C", "score: " + digit + "0",
             "time: 00:00:0" + digit, "  1: status=\"C\" score=\"" + digit + "0\"",
             "comments: 1\n  <1>from " + digit + "<e.1>",
             "interactions: 1\n  1: course_id=\"C-101\" student_id=\"" + id + "\""}) {
      EXPECT_NE(std::string::npos, shown.find("\n" + line)) << id << " lacks " << line << "\n"
                                                            << shown;
    }
  }
}

struct RefusedSignOnCase {
  const char* name;
  const char* sign_on_name;
  const char* password;
  const char* lesson;
  const char* server_error;
};

void PrintTo(const RefusedSignOnCase& row, std::ostream* out) { *out << row.name; }

const RefusedSignOnCase kRefusedSignOns[] = {
    {"wrong_password", kStudent, "s3cr&t pw=2", kLesson, "2"},
    {"password_of_another_letter_case", kStudent, "S3CR&T PW=1", kLesson, "2"},
    {"unknown_student", "S9999", kPassword, kLesson, "2"},
    {"student_without_password", kNoPasswordStudent, "", kLesson, "2"},
    {"unknown_lesson", kStudent, kPassword, "NO-SUCH-LESSON", "1"},
};

class RefusedSignOnTest : public EndToEndTest,
                          public testing::WithParamInterface<RefusedSignOnCase> {};

// The user sees the server's error; the lesson's last error is the failed login's.
TEST_P(RefusedSignOnTest, ShowsTheServersErrorAndOpensNoAttempt) {
  const RefusedSignOnCase& row = GetParam();
  const fs::path lesson = dir_.path() / "refused.qvs";
  WriteFile(lesson, std::string("expect QVLogin(\"") + row.sign_on_name + "\", \"" + row.password +
                        "\", \"" + row.lesson + "\", \"" + server_->url() + "\") == 0\n" +
                        "expect QVGetLastError() == 607\n");
  const ProgramResult run = RunLesson(lesson, server_->url() + "lessons/login.html");
  ExpectLessonHeld(run);
  EXPECT_NE(std::string::npos, run.out.find(std::string("User request failed.\n      \tError: ") +
                                            row.server_error + "\n"))
      << run.out;
  EXPECT_NE(std::string::npos, Show(kStudent, kLesson).find("\nattempts: 0\n"));
}

INSTANTIATE_TEST_SUITE_P(Rows, RefusedSignOnTest, testing::ValuesIn(kRefusedSignOns),
                         [](const testing::TestParamInfo<RefusedSignOnCase>& info) {
                           return std::string(info.param.name);
                         });

// qvcmi takes the standard-HACP form too: lower-case names, statuses as words, and
// ExitAU, which closes the attempt, after the documents.
TEST_F(EndToEndTest, ExampleWebLessonHoldsUnderTheStandardHacpProfile) {
  WriteFile(windir_ / "WIN.INI", "[QVInt]\r\nServerProfile=standard-hacp\r\n");
  AddLesson("WEB-1", "SAFETY-101", fs::path(QV_EXAMPLES_DIR) / "web" / "lesson.ini");
  ExpectLessonHeld(
      RunLesson(fs::path(QV_EXAMPLES_DIR) / "web" / "lesson.qvs", Launch(kStudent, "WEB-1")));
  const std::string transcript = ReadFile(transcript_);
  for (const char* body : {"\"body\":\"command=GetParam&version=2%2E0&session_id=",
                           "\"body\":\"command=PutParam&version=2%2E0&session_id=",
                           "\"body\":\"command=ExitAU&version=2%2E0&session_id="}) {
    EXPECT_NE(std::string::npos, transcript.find(body)) << body;
  }
  const std::string shown = Show(kStudent, "WEB-1");
  // The status that QVSetPassed composes goes as its word under the profile.
  EXPECT_NE(std::string::npos, shown.find("\nlesson_status: passed\n")) << shown;
  EXPECT_EQ(std::string::npos, shown.find(" open\n")) << "ExitAU closed the attempt\n" << shown;
}

// The exchange log of a real lesson that signs on, sends its results and logs off:
// every request in order, in the export and in serve's log on standard error, and
// the password in neither, nor in the database file.
TEST_F(EndToEndTest, ExchangeLogKeepsEveryRequestOfTheAttemptButThePassword) {
  StartServer({"--log-exchanges"});
  const ProgramResult run =
      RunLesson(PrepareLesson("login.qvs"), server_->url() + "lessons/login.html?course=7");
  ExpectLessonHeld(run);
  const ProgramResult exported = Cmi({"export", kStudent, kLesson, "--log", "--format", "csv"});
  ASSERT_EQ(0, exported.exit_code) << exported.err;
  std::vector<std::string> commands;
  for (size_t at = exported.out.find("\r\n\"1\","); at != std::string::npos;
       at = exported.out.find("\r\n\"1\",", at + 1)) {
    const size_t command = exported.out.find(",\"", exported.out.find(",\"", at + 6) + 1) + 2;
    commands.push_back(exported.out.substr(command, exported.out.find('"', command) - command));
  }
  EXPECT_EQ((std::vector<std::string>{"SignOn", "GetParam", "PutParam", "LogOff"}), commands)
      << exported.out;
  EXPECT_NE(std::string::npos, exported.out.find("signon_name=S1042")) << exported.out;
  EXPECT_NE(std::string::npos, exported.out.find("Lesson_Location=page 1")) << exported.out;

  const ProgramResult record = Cmi({"export", kStudent, kLesson, "--format", "json"});
  EXPECT_NE(std::string::npos, record.out.find("\"state\":\"logged off\"")) << record.out;

  const std::string log = ReadFile(dir_.path() / "serve.err");
  for (const char* command : {" SignOn student=S1042 lesson=L-E2E attempt=1 session=",
                              " GetParam student=S1042", " LogOff student=S1042"}) {
    EXPECT_NE(std::string::npos, log.find(command)) << log;
  }
  EXPECT_EQ(0, server_->Stop(SIGTERM));
  for (const std::string& seen : {exported.out, record.out, log, ReadFile(db_)}) {
    EXPECT_EQ(std::string::npos, seen.find(kPassword));
  }
}

struct BehaviourCase {
  const char* name;
  std::vector<std::string> options;  // of qvcmi launch
  const char* script;                // the lesson, with its expectations
  const char* message;               // what the lesson shows the user
};

void PrintTo(const BehaviourCase& row, std::ostream* out) { *out << row.name; }

constexpr char kFlushScore[] =
    "QVSetScore(50)\n"
    "QVAddInteractionEx(\"22/12/26\", \"11:02:40\", \"Q1\", \"O1\", \"C\", \"b\", \"b\", \"C\", "
    "\"1\", \"00:00:09\", \"\")\n";

const BehaviourCase kBehaviours[] = {
    {"refuse_put_param",
     {"--refuse", "PutParam:1:3"},
     "expect QVInitialize() == 1\n${FLUSH}expect QVFlush() == 0\nexpect QVGetLastError() == 3\n",
     "User request failed.\n      \tError: 3\n"},
    {"refuse_put_interactions",
     {"--refuse", "PutInteractions:1"},
     "expect QVInitialize() == 1\n${FLUSH}expect QVFlush() == 0\nexpect QVGetLastError() == 1\n",
     "User request failed.\n      \tError: 1\n"},
    {"drop_put_param",
     {"--drop", "PutParam:1+"},
     "expect QVInitialize() == 1\n${FLUSH}expect QVFlush() == 0\nexpect QVGetLastError() == 605\n",
     "Korimbo PostURL() failed."},
    {"no_version",
     {"--no-version"},
     "expect QVInitialize() == 0\nexpect QVGetLastError() == 604\n",
     "missing Version name-value pair."},
    {"lf_lines",
     {"--lf-lines"},
     "expect QVInitialize() == 0\nexpect QVGetLastError() == 604\n",
     "User request failed.\n      \tError: 0\n      error_text=Successful\n"},
    {"slow",
     {"--slow", "300"},
     "expect QVInitialize() == 1\n${FLUSH}expect QVFlush() == 1\nexpect QVGetLastError() == 0\n",
     ""},
};

class BehaviourTest : public EndToEndTest, public testing::WithParamInterface<BehaviourCase> {};

// A lesson launched with a server behaviour meets it: its results, its LastError and
// the message the user sees; the attempt's log says what the server did.
TEST_P(BehaviourTest, IsSeenByTheLessonAndNotedInTheLog) {
  const BehaviourCase& row = GetParam();
  const fs::path lesson = dir_.path() / "behaviour.qvs";
  WriteFile(lesson, ReplaceAll(row.script, "${FLUSH}", kFlushScore));
  const ProgramResult run = RunLesson(lesson, Launch(kNoPasswordStudent, kLesson, row.options));
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_NE(std::string::npos, run.out.find(" held, 0 failed\n")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find(row.message)) << run.out;
  if (*row.message == '\0') {
    EXPECT_EQ(std::string::npos, run.out.find("message box")) << run.out;
  }
  const ProgramResult log =
      Cmi({"export", kNoPasswordStudent, kLesson, "--log", "--format", "json"});
  EXPECT_NE(std::string::npos, log.out.find("behaviour")) << log.out;
}

INSTANTIATE_TEST_SUITE_P(Rows, BehaviourTest, testing::ValuesIn(kBehaviours),
                         [](const testing::TestParamInfo<BehaviourCase>& info) {
                           return std::string(info.param.name);
                         });

// The new author's quiz (examples/quiz/), written from the function reference: two
// objectives, three interactions and a comment, all of them stored, LAN and Web.
fs::path Quiz(const std::string& name) { return fs::path(QV_EXAMPLES_DIR) / "quiz" / name; }

// A LAN run of `lesson` in a Windows directory of its own holding the quiz's PARAM.CMI.
// (qvhost run --param, which makes one itself, is for Linux only: qvhost.exe runs these
// tests too.)
ProgramResult RunLan(const fs::path& lesson, const fs::path& windir,
                     const std::vector<std::string>& options = {}) {
  fs::remove_all(windir);
  fs::create_directories(windir);
  fs::copy_file(Quiz("PARAM.CMI"), windir / "PARAM.CMI");
  std::vector<std::string> args = {QvhostProgram(), "run",      lesson.string(), "--plugin",
                                   PluginPath(),    "--windir", windir.string()};
  args.insert(args.end(), options.begin(), options.end());
  return RunChild(args);
}

TEST_F(EndToEndTest, QuizFromTheReferenceStoresEverythingLanAndWeb) {
  const fs::path windir = dir_.path() / "lan";
  ExpectLessonHeld(RunLan(Quiz("quiz.qvs"), windir));
  const std::string result = ReadFile(windir / "RESULT.INI");
  for (const char* entry :
       {"J_ID.1=OBJ-FIRE\r\n", "J_STATUS.1=failed\r\n", "J_SCORE.1=50\r\n", "J_ID.2=OBJ-EXIT\r\n",
        "J_STATUS.2=passed\r\n", "J_SCORE.2=100\r\n", "<1>The second question was tricky<e.1>",
        "Score=67\r\n", "Time=00:01:02\r\n", "Lesson_Status=failed\r\n"}) {
    EXPECT_NE(std::string::npos, result.find(entry)) << entry << "\n" << result;
  }
  const std::string items = ReadFile(windir / "ITEMS.CSV");
  EXPECT_EQ(4, std::count(items.begin(), items.end(), '\n')) << items;
  for (const char* question :
       {"\"Q1\",\"OBJ-FIRE\"", "\"Q2\",\"OBJ-FIRE\"", "\"Q3\",\"OBJ-EXIT\""}) {
    EXPECT_NE(std::string::npos, items.find(question)) << items;
  }

  ASSERT_EQ(0, Cmi({"add-lesson", "QUIZ-1", "--course", "SAFETY-201", "--mastery", "75", "--param",
                    Quiz("lesson.ini").string()})
                   .exit_code);
  ExpectLessonHeld(RunLesson(Quiz("quiz.qvs"), Launch(kStudent, "QUIZ-1")));
  const std::string shown = Show(kStudent, "QUIZ-1");
  for (const char* stored :
       {"\n  1: status=\"failed\" score=\"67\" time=\"00:01:02\" closed\n",
        "\nobjectives: 2\n  1: id=\"OBJ-FIRE\" status=\"failed\" score=\"50\"\n"
        "  2: id=\"OBJ-EXIT\" status=\"passed\" score=\"100\"\n",
        "\ncomments: 1\n  <1>The second question was tricky<e.1>\n", "\ninteractions: 3\n",
        " interaction_id=\"Q3\" objective_id=\"OBJ-EXIT\" type_interaction=\"C\""}) {
    EXPECT_NE(std::string::npos, shown.find(stored)) << stored << "\n" << shown;
  }
}

// The values that a CMI refuses are warned about at their lines in both modes, passed on
// unchanged (the server's refusal shows with its reason), and fail a --strict run.
TEST_F(EndToEndTest, RefusedQuizValuesAreWarnedAtTheirLinesLanAndWeb) {
  const fs::path lesson = Fixture("quiz_refused.qvs");
  const std::string at = lesson.string() + ":";
  const std::string not_status =
      " is not an AICC status: use passed, completed, failed, incomplete, browsed or not "
      "attempted (or P, C, F, I, B, N)";
  const std::vector<std::string> values = {
      at + "5: warning: QVAddInteraction: date \"2027-01-03\" is not in DD/MM/YY",
      at + "5: warning: QVAddInteraction: time \"10:00\" is not in HH:MM:SS",
      at + "5: warning: QVAddInteraction: type \"X\" is not an AICC interaction type (T, C, F, "
           "M, P, S, L or N)",
      at + "5: warning: QVAddInteraction: result \"ok\" is not an AICC result (C, W, U, N or a "
           "number)",
      at + "6: warning: QVSetObj: objective score 150 is outside 0 to 100",
      at + "6: warning: QVSetObj: objective status \"done\"" + not_status +
          ", or leave it empty for the flags",
      at + "7: warning: QVSetStatus: status \"passd\"" + not_status +
          ", optionally followed by \", logout\", \", time-out\" or \", suspend\"",
      at + "8: warning: QVSetScore: score 150 is outside 0 to 100",
      at + "9: warning: QVSetTime: time -5 is negative: the plug-in writes Time=00:00:-5, which "
           "a CMI refuses"};
  const std::string after_end =
      at +
      "11: warning: QVAddComment writes after the session ended (QVFinish at line 10): the "
      "CMI gets nothing more from this session";
  const std::string left_open =
      "the Web session ends without QVLogout, so the server keeps it open (the default server "
      "profile does not end it): call QVLogout() before QVFinish()";
  const std::string ends_open =
      "the lesson ends with its Web session open on the server (the default server profile "
      "does not end it): call QVLogout() before QVFinish()";

  std::vector<std::string> lan_warnings = values;
  lan_warnings.push_back(after_end);
  std::vector<std::string> web_warnings = values;
  web_warnings.push_back(at + "10: warning: " + left_open);
  web_warnings.push_back(after_end);
  web_warnings.push_back(at + "11: warning: " + ends_open);

  for (const bool strict : {false, true}) {
    const ProgramResult lan =
        RunLan(lesson, dir_.path() / "lan",
               strict ? std::vector<std::string>{"--strict"} : std::vector<std::string>{});
    EXPECT_EQ(strict ? 3 : 0, lan.exit_code) << lan.err;
    std::vector<std::string> want = lan_warnings;
    if (strict) want.push_back("qvhost: --strict: 10 warnings, so the run fails");
    EXPECT_EQ(want, Lines(lan.err));

    const ProgramResult web =
        RunChild({QvhostProgram(), "run", lesson.string(), "--plugin", PluginPath(), "--windir",
                  windir_.string(), "--launch", Launch(kStudent, kLesson),
                  strict ? "--strict" : "--verbose"});
    EXPECT_EQ(strict ? 3 : 0, web.exit_code) << web.err;
    want = web_warnings;
    if (strict) want.push_back("qvhost: --strict: 12 warnings, so the run fails");
    EXPECT_EQ(want, Lines(web.err));
    // What was sent is what the lesson gave; the server's reason is on the screen.
    EXPECT_NE(std::string::npos,
              web.out.find("  reply error=1 error_text=Malformed AICC_Data: line 8: bad Time in "
                           "[Core]\n"))
        << web.out;
    if (!strict) {
      EXPECT_NE(std::string::npos, web.out.find("%0D%0ALesson_Status%3Dpassd%0D%0AScore%3D150%0D%0A"
                                                "Time%3D00%3A00%3A-5"))
          << web.out;
    }
  }
}

// A name typed in UTF-8 reaches the lesson in its code page and comes back in UTF-8.
TEST_F(EndToEndTest, Utf8NameReachesTheLessonInItsCodePageAndComesBack) {
  AddStudent("S3000", "Zo\xC3\xAB M\xC3\xBCller \xE2\x82\xAC", std::nullopt);
  const fs::path lesson = dir_.path() / "name.qvs";
  WriteFile(lesson,
            "expect QVGetUserName() == \"Zo\xEB M\xFCller \x80\"\nexpect QVLogout() == 1\n");
  ExpectLessonHeld(RunLesson(lesson, Launch("S3000", kLesson)));
  EXPECT_NE(std::string::npos,
            Show("S3000", kLesson).find("\nname: Zo\xC3\xAB M\xC3\xBCller \xE2\x82\xAC\n"));
  const ProgramResult json = Cmi({"export", "S3000", kLesson, "--format", "json"});
  EXPECT_NE(std::string::npos, json.out.find("\"name\":\"Zo\\u00EB M\\u00FCller \\u20AC\""))
      << json.out;
  const ProgramResult refused = Cmi({"add-student", "S3001", "--name", "\xE6\x97\xA5\xE6\x9C\xAC"});
  EXPECT_EQ(1, refused.exit_code);
  EXPECT_NE(std::string::npos, refused.err.find("U+65E5")) << refused.err;
  EXPECT_NE(std::string::npos, refused.err.find("Windows-1252")) << refused.err;
}

}  // namespace
