/*
 * Runs the command line in-process through RunCli, with string streams in place of the standard
 * ones, and compares exit status and text, often to the letter. What a command stored is then
 * checked through the fixture's store_ or by sending HACP requests with the session id cut from
 * the printed launch URL. Tables of cases cover refused command lines, refused launches, read-only
 * commands and help. Signals, a killed server and a read-only mount need a real process, so those
 * tests start the program itself.
 */
#include "qvcmi/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qvcmi/show.h"
#include "qvcmi_fixture.h"
#include "serve_process.h"

namespace qv::cmi {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using testing::StartsWith;

struct CliResult {
  int status;
  std::string out;
  std::string err;
};

class CliTest : public CmiTest {
 protected:
  // Puts --db with the test's database directly after the command name. It must not go at the end:
  // in the row that ends in a bare --course, the option would take "--db" as its value and the
  // missing value would go unnoticed. An empty list is passed on untouched, since it has no
  // position after a first element.
  CliResult Run(std::vector<std::string> args, const std::string& input = "") {
    if (!args.empty()) args.insert(args.begin() + 1, {"--db", db_});
    return RunRaw(args, input);
  }
  // Passes the arguments just as given, for tests that name another database or none. Input is a
  // string, so a command that reads a password meets the end of input at once when the string is
  // empty, instead of waiting for a terminal.
  static CliResult RunRaw(const std::vector<std::string>& args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    int status = RunCli(args, in, out, err);
    return {status, out.str(), err.str()};
  }
  // Binary mode keeps the line ends as the test wrote them. The temporary stream is closed at the
  // end of its statement, so the file is complete before the path is handed to a command.
  std::string WriteFile(const std::string& name, const std::string& text) {
    std::string path = dir_.File(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

TEST_F(CliTest, AddsStudentsAndLessons) {
  // The password holds a space and an ampersand, which would break a form body if they were not
  // encoded; the sign-on further down sends it through FormEncode.
  ASSERT_EQ(Run({"add-student", "s1", "--name", "Ann Lee", "--password-stdin"}, "p w&rd\n").status,
            kExitOk);
  // Covers the --name=VALUE spelling next to the two-argument one above, and a student without a
  // password, whose hash must stay unset and not become the hash of an empty text.
  ASSERT_EQ(Run({"add-student", "s2", "--name=Bob"}).status, kExitOk);
  std::string param =
      WriteFile("p.ini", "[Core_Vendor]\nmode=test\n[Objectives_Status]\nJ_ID.1=A\n");
  ASSERT_EQ(
      Run({"add-lesson", "L1", "--course", "C101", "--mastery", "80", "--param", param}).status,
      kExitOk);

  Student student;
  ASSERT_EQ(store_->FindStudent("s1", &student), StoreStatus::kOk);
  EXPECT_EQ(student.name, "Ann Lee");
  ASSERT_TRUE(student.password_hash.has_value());
  EXPECT_THAT(*student.password_hash, StartsWith("$argon2id$"));
  // The hash begins with its algorithm, and the plain password may not appear anywhere in the
  // stored value.
  EXPECT_THAT(*student.password_hash, Not(HasSubstr("p w&rd")));
  ASSERT_EQ(store_->FindStudent("s2", &student), StoreStatus::kOk);
  EXPECT_FALSE(student.password_hash.has_value());
  Lesson lesson;
  ASSERT_EQ(store_->FindLesson("L1", &lesson), StoreStatus::kOk);
  EXPECT_EQ(lesson.course, "C101");
  EXPECT_EQ(lesson.mastery_score, 80);
  // The file was written with bare line feeds; the lesson holds it with CR LF after each line.
  EXPECT_EQ(lesson.param, "[Core_Vendor]\r\nmode=test\r\n[Objectives_Status]\r\nJ_ID.1=A\r\n");

  // The password read from standard input signs on; its line end is not part of it.
  EXPECT_THAT(HandleRequest(db_, "command=SignOn&lesson_id=L1&signon_name=s1&signon_password=" +
                                     FormEncode("p w&rd")),
              StartsWith(kOk));
  // An id that is taken is a failure and not an update, so adding a student twice cannot be used
  // to rename one.
  CliResult again = Run({"add-student", "s1", "--name", "Other"});
  EXPECT_EQ(again.status, kExitFailure);
  EXPECT_EQ(again.err, "qvcmi: student s1 exists already\n");
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  const char* input;
  int status;
  const char* err;  // the first line of standard error
};
// The expected status is part of each row because it does not follow from the kind of value alone:
// a --mastery of 101 gives kExitFailure, while a --slow of 40000 or a --session-idle of 0 gives
// kExitUsage. Names and passwords are checked against Windows-1252: the bytes C3 AB are U+00EB,
// which that code page has, but E6 97 A5 are U+65E5, which it lacks, so the message names that
// character.
const RefusedCase kRefused[] = {
    {"unknown_command", {"frobnicate"}, "", kExitUsage, "qvcmi: unknown command frobnicate"},
    {"password_never_from_argv",
     {"add-student", "s1", "--name", "A", "--password=hunter2"},
     "",
     kExitUsage,
     "qvcmi: unknown option --password for add-student"},
    {"option_of_another_command",
     {"show", "s1", "L1", "--course", "C"},
     "",
     kExitUsage,
     "qvcmi: unknown option --course for show"},
    {"missing_value",
     {"add-lesson", "L1", "--course"},
     "",
     kExitUsage,
     "qvcmi: option --course needs a value"},
    {"option_twice",
     {"add-lesson", "L1", "--course", "A", "--course", "B"},
     "",
     kExitUsage,
     "qvcmi: option --course given twice"},
    {"flag_with_value",
     {"add-student", "s1", "--name", "A", "--password-stdin=x"},
     "",
     kExitUsage,
     "qvcmi: option --password-stdin takes no value"},
    {"too_few_arguments", {"launch", "s1"}, "", kExitUsage, "qvcmi: launch takes 2 argument(s)"},
    {"name_missing", {"add-student", "s1"}, "", kExitUsage, "qvcmi: add-student needs --name"},
    {"course_missing", {"add-lesson", "L1"}, "", kExitUsage, "qvcmi: add-lesson needs --course"},
    {"control_character_in_id",
     {"add-student", "s\r1", "--name", "A"},
     "",
     kExitFailure,
     "qvcmi: a student id must be 1 to 255 characters without control characters"},
    {"empty_name",
     {"add-student", "s1", "--name", ""},
     "",
     kExitFailure,
     "qvcmi: a name must be 1 to 255 characters without control characters"},
    {"no_password_line",
     {"add-student", "s1", "--name", "A", "--password-stdin"},
     "",
     kExitFailure,
     "qvcmi: no password on standard input"},
    {"empty_password",
     {"add-student", "s1", "--name", "A", "--password-stdin"},
     "\n",
     kExitFailure,
     "qvcmi: the password must be 1 to 1024 bytes"},
    {"mastery_out_of_range",
     {"add-lesson", "L1", "--course", "C", "--mastery", "101"},
     "",
     kExitFailure,
     "qvcmi: --mastery must be a number from 0 to 100"},
    {"mastery_not_a_number",
     {"add-lesson", "L1", "--course", "C", "--mastery", "8x"},
     "",
     kExitFailure,
     "qvcmi: --mastery must be a number from 0 to 100"},
    {"listen_without_port",
     {"serve", "--listen", "127.0.0.1"},
     "",
     kExitUsage,
     "qvcmi: --listen takes HOST:PORT"},
    {"session_idle_not_a_number",
     {"serve", "--session-idle", "2h"},
     "",
     kExitUsage,
     "qvcmi: --session-idle takes a number of seconds from 1 to 31622400"},
    {"session_idle_zero",
     {"serve", "--session-idle", "0"},
     "",
     kExitUsage,
     "qvcmi: --session-idle takes a number of seconds from 1 to 31622400"},
    {"name_outside_the_code_page",
     {"add-student", "s1", "--name", "Zo\xC3\xAB \xE6\x97\xA5"},
     "",
     kExitFailure,
     "qvcmi: name \"Zo\xC3\xAB \xE6\x97\xA5\" holds U+65E5, which lessons cannot read: their code "
     "page is Windows-1252"},
    {"name_not_utf8",
     {"add-student", "s1", "--name", "Zo\xEB"},
     "",
     kExitFailure,
     "qvcmi: name is not UTF-8 text"},
    {"password_outside_the_code_page",
     {"add-student", "s1", "--name", "A", "--password-stdin"},
     "hunter2\xE2\x86\x92\n",
     kExitFailure,
     "qvcmi: the password holds a character that lessons cannot send in their code page, "
     "Windows-1252"},
    {"refuse_of_an_unknown_command",
     {"launch", "s1", "L1", "--refuse", "Fetch:1"},
     "",
     kExitUsage,
     "qvcmi: --refuse takes COMMAND:N[+][:ERROR] with a command GetParam, PutParam, "
     "PutInteractions, SignOn, LogOff or ExitAU"},
    {"slow_beyond_the_limit",
     {"behave", "L1", "--slow", "40000"},
     "",
     kExitUsage,
     "qvcmi: --slow takes a number of milliseconds from 0 to 30000"},
    {"clear_with_a_behaviour",
     {"behave", "L1", "--clear", "--no-version"},
     "",
     kExitUsage,
     "qvcmi: --clear takes no other behaviour"},
    {"attempt_without_log",
     {"export", "s1", "L1", "--format", "json", "--attempt", "1"},
     "",
     kExitUsage,
     "qvcmi: --attempt goes with --log"},
};
// CliTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second testing::Test base.
class CliRefusedTest : public CliTest, public testing::WithParamInterface<RefusedCase> {};
TEST_P(CliRefusedTest, ExplainsAndChangesNothing) {
  CliResult result = Run(GetParam().args, GetParam().input);
  EXPECT_EQ(result.status, GetParam().status);
  // Only the first line is compared, so a message may go on with further lines. Without a line
  // feed, find gives npos and substr keeps the whole text.
  EXPECT_EQ(result.err.substr(0, result.err.find('\n')), GetParam().err);
  // Looks at the whole of standard error and not just its first line. Two rows carry this text as
  // a password, one as an option value and one on standard input, and neither message may repeat
  // it.
  EXPECT_THAT(result.err, Not(HasSubstr("hunter2")));
  EXPECT_EQ(result.out, "");
  // The test adds no student itself, so finding s1 here would mean that a refused command had
  // stored it all the same.
  Student student;
  EXPECT_EQ(store_->FindStudent("s1", &student), StoreStatus::kNotFound);
}
INSTANTIATE_TEST_SUITE_P(All, CliRefusedTest, testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, MalformedParamFileIsRefusedWithItsLine) {
  std::string param = WriteFile("bad.ini", "[Core]\r\nScore=1\r\nnonsense\r\n");
  CliResult result = Run({"add-lesson", "L1", "--course", "C", "--param", param});
  EXPECT_EQ(result.status, kExitFailure);
  EXPECT_EQ(result.err, "qvcmi: " + param + ": line 3: entry without an equals sign\n");
  CliResult missing = Run({"add-lesson", "L1", "--course", "C", "--param", dir_.File("none")});
  EXPECT_EQ(missing.err,
            "qvcmi: cannot read " + dir_.File("none") + ": No such file or directory\n");
  // A directory can be opened for reading on Linux, and it is the read that fails. This case shows
  // that an error while reading is reported like an error on opening.
  CliResult folder = Run({"add-lesson", "L1", "--course", "C", "--param", "/"});
  EXPECT_EQ(folder.err, "qvcmi: cannot read /: Is a directory\n");
  // One check covers the three attempts above: none of them may leave a lesson L1 behind, not even
  // one without its parameters.
  Lesson lesson;
  EXPECT_EQ(store_->FindLesson("L1", &lesson), StoreStatus::kNotFound);
}

TEST_F(CliTest, LaunchPrintsTheLaunchUrl) {
  AddStudent("s1", "Ann Lee");
  // The space in the id shows that the lesson's name is escaped in the path of the URL, where it
  // becomes %20.
  AddLesson("L 1", "C101");
  CliResult result = Run({"launch", "s1", "L 1", "--server-url", "http://127.0.0.1:9/"});
  ASSERT_EQ(result.status, kExitOk) << result.err;
  // The server address ends in a slash, and the path must not get a second one. In AICC_URL the
  // address is form-encoded, dots included, and keeps its final slash because it was given with
  // one.
  EXPECT_THAT(result.out,
              MatchesRegex("http://127\\.0\\.0\\.1:9/lesson/L%201\\?AICC_SID=[0-9a-f]{32}"
                           "&AICC_URL=http%3A%2F%2F127%2E0%2E0%2E1%3A9%2F\n"));
  // Skips the 9 characters of "AICC_SID=" and takes the 32 hexadecimal digits after it. The
  // request that follows proves that the printed id belongs to a session that was really opened.
  std::string sid = result.out.substr(result.out.find("AICC_SID=") + 9, 32);
  EXPECT_THAT(SendGetParam(sid), HasSubstr("\r\nStudent_ID=s1\r\n"));

  // This lesson URL already has a query, so the AICC parameters are joined to it with an ampersand
  // and not with a second question mark. The server address has no final slash here, and none is
  // added to AICC_URL.
  CliResult own = Run({"launch", "s1", "L 1", "--server-url", "http://127.0.0.1:9", "--lesson-url",
                       "http://127.0.0.1:9/a.htm?x=1"});
  EXPECT_THAT(own.out, MatchesRegex("http://127\\.0\\.0\\.1:9/a\\.htm\\?x=1&AICC_SID=[0-9a-f]{32}"
                                    "&AICC_URL=http%3A%2F%2F127%2E0%2E0%2E1%3A9\n"));
  // The first session was never logged off, yet this launch counts as attempt 2: an attempt is
  // counted by the launch and not by the end of the one before.
  EXPECT_THAT(SendGetParam(own.out.substr(own.out.find("AICC_SID=") + 9, 32)),
              HasSubstr("\r\nAttempt_Number=2\r\n"));
}

// A second launch of a student in a lesson while the first session is open says so,
// and opens the new session all the same; a closed or expired session is not named.
TEST_F(CliTest, LaunchNamesAnOpenSessionOfTheSameLesson) {
  AddStudent("s1", "Ann Lee");
  AddStudent("s2", "Bo Ek");
  AddLesson("L1", "C101");
  AddLesson("L2", "C101");
  const std::vector<std::string> launch = {"launch", "s1", "L1", "--server-url",
                                           "http://127.0.0.1:9/"};
  CliResult first = Run(launch);
  ASSERT_EQ(first.status, kExitOk) << first.err;
  EXPECT_EQ(first.err, "");
  // Another lesson of the same student, and another student, are no concern of it.
  Launch("s1", "L2");
  Launch("s2", "L1");

  CliResult second = Run(launch);
  ASSERT_EQ(second.status, kExitOk) << second.err;
  // The note names attempt 1, the session still open, and not the attempt just started. The
  // seconds since its last use depend on the speed of the run, so the pattern accepts any number
  // there. The note goes to standard error, which keeps the launch URL alone on standard output.
  EXPECT_THAT(second.err,
              MatchesRegex("qvcmi: note: student s1 has an open session in lesson L1 \\(attempt 1, "
                           "last used [0-9]+ s ago\\); it stays open until it logs off or is idle "
                           "for 14400 s\n"));
  const std::string first_sid = first.out.substr(first.out.find("AICC_SID=") + 9, 32);
  const std::string second_sid = second.out.substr(second.out.find("AICC_SID=") + 9, 32);
  // Both sessions must answer after the second launch: the older one is not closed by it, and the
  // newer one is attempt 2.
  EXPECT_THAT(SendGetParam(first_sid), StartsWith(kOk));
  EXPECT_THAT(SendGetParam(second_sid), HasSubstr("\r\nAttempt_Number=2\r\n"));

  // Both sessions have to be logged off before the last launch, because either of them left open
  // would bring the note back.
  ASSERT_THAT(Post("command=LogOff&session_id=" + first_sid), StartsWith(kOk));
  ASSERT_THAT(Post("command=LogOff&session_id=" + second_sid), StartsWith(kOk));
  EXPECT_EQ(Run(launch).err, "");
}

struct LaunchRefusal {
  const char* name;
  std::vector<std::string> args;
  // May hold ${DB} where the message names the database. The table is built before a fixture has
  // made its temporary database, so the path can only be filled in while the test runs.
  const char* err;
};
// Each launch row fails for one reason, or for two that are reported together, as with s9 and L9.
// The student s1 and the lesson L1 exist in every run, and no server has run on the fresh
// database, which is what the rows without --server-url rely on.
const LaunchRefusal kLaunchRefusals[] = {
    {"no_server_known",
     {"launch", "s1", "L1"},
     "qvcmi: no server address known: run serve on this database or pass --server-url\n"},
    {"file_lesson_url",
     {"launch", "s1", "L1", "--server-url", "http://127.0.0.1:9/", "--lesson-url", "file:///a.htm"},
     "qvcmi: the lesson URL must begin with http:// or https://\n"},
    {"server_not_http",
     {"launch", "s1", "L1", "--server-url", "127.0.0.1:9"},
     "qvcmi: the server address must begin with http:// or https://\n"},
    {"unknown_student",
     {"launch", "s9", "L1", "--server-url", "http://127.0.0.1:9/"},
     "qvcmi: no student s9 in ${DB}\n"},
    {"unknown_lesson",
     {"launch", "s1", "L9", "--server-url", "http://127.0.0.1:9/"},
     "qvcmi: no lesson L9 in ${DB}\n"},
    {"unknown_student_and_lesson",
     {"launch", "s9", "L9", "--server-url", "http://127.0.0.1:9/"},
     "qvcmi: no student s9 and no lesson L9 in ${DB}\n"},
    {"unknown_lesson_to_show", {"show", "s1", "L9"}, "qvcmi: no lesson L9 in ${DB}\n"},
    {"unknown_student_to_export",
     {"export", "s9", "L1", "--format", "csv"},
     "qvcmi: no student s9 in ${DB}\n"},
    // Who and what are checked before the server address is looked for.
    {"unknown_student_no_server_known", {"launch", "s9", "L1"}, "qvcmi: no student s9 in ${DB}\n"},
    {"unknown_lesson_no_server_known", {"launch", "s1", "L9"}, "qvcmi: no lesson L9 in ${DB}\n"},
};
class LaunchRefusalTest : public CliTest, public testing::WithParamInterface<LaunchRefusal> {};
TEST_P(LaunchRefusalTest, OpensNoSession) {
  AddStudent("s1", "Ann Lee");
  AddLesson("L1", "C101");
  CliResult result = Run(GetParam().args);
  EXPECT_EQ(result.status, kExitFailure);
  std::string want = GetParam().err;
  // The placeholder is 5 characters long. Replacing its first occurrence is enough, as no row
  // holds it twice.
  if (size_t at = want.find("${DB}"); at != std::string::npos) want.replace(at, 5, db_);
  EXPECT_EQ(result.err, want);
  EXPECT_EQ(result.out, "");
  // A launch that fails late must not have opened its session before the failure, which would show
  // here as an attempt of s1 in L1.
  EXPECT_TRUE(Record("s1", "L1").attempts.empty());
}
INSTANTIATE_TEST_SUITE_P(All, LaunchRefusalTest, testing::ValuesIn(kLaunchRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, BehaveSetsShowsAndClearsTheBehaviourOfALesson) {
  AddLesson("L1", "C101");
  // Without any option, behave changes nothing and prints what is set, or "none".
  EXPECT_EQ(Run({"behave", "L1"}).out, "none\n");
  // The command is given in lower case and shown as PutParam, so what is stored is the canonical
  // text and not the words typed.
  ASSERT_EQ(Run({"behave", "L1", "--refuse", "putparam:2:3", "--slow", "100", "--lf-lines"}).status,
            kExitOk);
  EXPECT_EQ(Run({"behave", "L1"}).out, "refuse=PutParam:2:3;slow=100;lf-lines\n");
  ASSERT_EQ(Run({"behave", "L1", "--clear"}).status, kExitOk);
  EXPECT_EQ(Run({"behave", "L1"}).out, "none\n");
  CliResult unknown = Run({"behave", "L9", "--no-version"});
  EXPECT_EQ(unknown.status, kExitFailure);
  EXPECT_EQ(unknown.err, "qvcmi: no lesson L9\n");
}

TEST_F(CliTest, LaunchWithABehaviourGivesItToThatSessionOnly) {
  AddStudent("s1", "Ann Lee");
  AddLesson("L1", "C101");
  // Cuts the session id out of a printed launch URL: from behind "AICC_SID=" up to the next
  // ampersand, which begins AICC_URL.
  auto sid_of = [](const std::string& url) {
    const size_t at = url.find("AICC_SID=") + 9;
    return url.substr(at, url.find('&', at) - at);
  };
  // Both sessions belong to the same student and lesson, so a behaviour stored with the lesson by
  // mistake would show in the second one too. Only the first reply lacks the version line.
  const std::string slow = sid_of(
      Run({"launch", "s1", "L1", "--server-url", "http://127.0.0.1:9/", "--no-version"}).out);
  const std::string plain =
      sid_of(Run({"launch", "s1", "L1", "--server-url", "http://127.0.0.1:9/"}).out);
  EXPECT_EQ(Post("command=LogOff&version=2.0&session_id=" + slow),
            "error=0\r\nerror_text=Successful\r\n");
  EXPECT_EQ(Post("command=LogOff&version=2.0&session_id=" + plain), kOk);
}

TEST_F(CliTest, NamesAreStoredInTheLessonsCodePageAndShownInUtf8) {
  // The command line is UTF-8 and the database holds Windows-1252. The two bytes C3 A9 of the id
  // become the single byte E9, and the three bytes E2 82 AC of the euro sign become 80. The store
  // calls below use the stored bytes, while show converts the id on its way in and the texts on
  // their way out.
  ASSERT_EQ(Run({"add-student", "s\xC3\xA9", "--name", "Zo\xC3\xAB M\xC3\xBCller"}).status,
            kExitOk);
  ASSERT_EQ(Run({"add-lesson", "L1", "--course", "Cours \xE2\x82\xAC"}).status, kExitOk);
  Student student;
  ASSERT_EQ(store_->FindStudent("s\xE9", &student), StoreStatus::kOk);
  EXPECT_EQ(student.name, "Zo\xEB M\xFCller");
  Lesson lesson;
  ASSERT_EQ(store_->FindLesson("L1", &lesson), StoreStatus::kOk);
  EXPECT_EQ(lesson.course, "Cours \x80");
  Launch("s\xE9", "L1");
  // The id on the command line finds the student stored in the code page.
  CliResult shown = Run({"show", "s\xC3\xA9", "L1"});
  ASSERT_EQ(shown.status, kExitOk) << shown.err;
  EXPECT_THAT(shown.out, HasSubstr("\nname: Zo\xC3\xAB M\xC3\xBCller\n"));
  EXPECT_THAT(shown.out, HasSubstr("\ncourse: Cours \xE2\x82\xAC\n"));
}

// Returns an empty string for a file that does not exist, since reading from a stream that failed
// to open ends at once. A comparison of contents therefore cannot tell a missing file from an
// empty one; a test that cares has to ask for its existence as well.
std::string FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The read commands open the database read-only: a database they cannot read as it is
// is left exactly as it was, and they say why; one they can read, even a file no one
// may write, they read and leave as it was. (Root may write a file of mode 0444, so it
// is the bytes that show that nothing was written.)
struct ReadOnlyCase {
  const char* name;
  const char* database;  // "version1", "empty", "missing" or "current_0444"
  std::vector<std::string> command;
  const char* err;  // part of standard error when the command fails; "" when it succeeds
  const char* out;  // part of standard output when it succeeds
};
// Rows with an empty err expect success. The version1, empty and missing databases must be refused
// with a message that says which of the three it is, by show and, for the first two, by export as
// well.
const ReadOnlyCase kReadOnly[] = {
    {"show_version1", "version1", {"show", "s1", "L1"}, "older qvcmi: run qvcmi upgrade --db ", ""},
    {"export_version1",
     "version1",
     {"export", "s1", "L1", "--format", "csv"},
     "older qvcmi: run qvcmi upgrade --db ",
     ""},
    {"show_empty", "empty", {"show", "s1", "L1"}, "is empty or not a qvcmi database", ""},
    {"export_empty",
     "empty",
     {"export", "s1", "L1", "--format", "json"},
     "is empty or not a qvcmi database",
     ""},
    {"show_missing", "missing", {"show", "s1", "L1"}, "there is no database", ""},
    {"show_current_0444", "current_0444", {"show", "s1", "L1"}, "", "Ann Lee"},
    {"export_current_0444",
     "current_0444",
     {"export", "s1", "L1", "--format", "json"},
     "",
     "\"name\":\"Ann Lee\""},
};
class ReadOnlyCommandTest : public CliTest, public testing::WithParamInterface<ReadOnlyCase> {};
TEST_P(ReadOnlyCommandTest, LeavesTheDatabaseAsItWas) {
  const ReadOnlyCase& row = GetParam();
  // A file of its own, apart from the fixture's db_, because the test decides here what it holds.
  // For "missing" nothing is created.
  const std::string db = dir_.File("read.db");
  const std::string database = row.database;
  if (database == "version1") WriteVersion1Database(db);
  if (database == "empty") std::ofstream(db, std::ios::binary).flush();
  if (database == "current_0444") {
    {
      // The inner block closes the store before the mode is changed and the bytes are taken.
      // Otherwise a write on closing could fall between the two readings and look like one made by
      // the command.
      std::string error;
      std::unique_ptr<Store> store = Store::Open(db, Store::OpenMode::kCreate, &error);
      ASSERT_NE(store, nullptr) << error;
      ASSERT_EQ(store->AddStudent({"s1", "Ann Lee", std::nullopt}), StoreStatus::kOk);
      ASSERT_EQ(store->AddLesson({"L1", "C101", std::nullopt, ""}), StoreStatus::kOk);
    }
    std::filesystem::permissions(db, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  }
  const std::string before = FileBytes(db);
  std::vector<std::string> args = row.command;
  args.insert(args.end(), {"--db", db});
  // Run would name the fixture's database, so the arguments go through RunRaw with --db added at
  // the end.
  const CliResult result = RunRaw(args);
  if (*row.err == '\0') {
    EXPECT_EQ(result.status, kExitOk) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(result.out, HasSubstr(row.out));
  } else {
    EXPECT_EQ(result.status, kExitFailure);
    EXPECT_THAT(result.err, HasSubstr(row.err));
    EXPECT_EQ(result.out, "");
  }
  // Needed beside the comparison of bytes: for the missing database, a command that created an
  // empty file would give the same bytes before and after.
  EXPECT_EQ(std::filesystem::exists(db), database != "missing");
  EXPECT_EQ(FileBytes(db), before);
}
INSTANTIATE_TEST_SUITE_P(All, ReadOnlyCommandTest, testing::ValuesIn(kReadOnly),
                         [](const auto& info) { return std::string(info.param.name); });

// show reads a database on a read-only mount (a mount namespace of its own binds the
// database's directory read-only; skipped where the test may not make one).
TEST_F(CliTest, ShowReadsADatabaseOnAReadOnlyMount) {
  // Tries a mount namespace first, as making one usually takes privileges the test may not have.
  // Any failure skips the test and does not fail it.
  if (std::system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace";
  // The database gets a directory of its own because the whole directory is mounted read-only. The
  // output goes to dir_, which is not part of that mount.
  TempDir mounted;
  const std::string db = mounted.File("cmi.db");
  {
    std::string error;
    std::unique_ptr<Store> store = Store::Open(db, Store::OpenMode::kCreate, &error);
    ASSERT_NE(store, nullptr) << error;
    ASSERT_EQ(store->AddStudent({"s1", "Ann Lee", std::nullopt}), StoreStatus::kOk);
    ASSERT_EQ(store->AddLesson({"L1", "C101", std::nullopt, ""}), StoreStatus::kOk);
  }
  // The closed store must have left no -shm file. The program then has to read the database where
  // that file neither exists nor can be created.
  ASSERT_FALSE(std::filesystem::exists(db + "-shm"));
  const std::string folder = std::filesystem::path(db).parent_path().string();
  const std::string out = dir_.File("show.out");
  // The directory is bound onto itself read-only inside the new namespace, so the test and its
  // clean-up still see a writable one, and the mount goes away with the command. The exec makes
  // the exit status that of the program. The redirection stands outside the quotes and is opened
  // by the outer shell, before the mount is made.
  const std::string command = "unshare -m sh -c 'mount --bind -o ro " + folder + " " + folder +
                              " && exec " + QVCMI_PROGRAM + " show s1 L1 --db " + db + "' >" + out +
                              " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << FileBytes(out);
  EXPECT_THAT(FileBytes(out), HasSubstr("Ann Lee"));
}

// upgrade brings an older database to the current tables, and show reads it then.
TEST_F(CliTest, UpgradeThenShow) {
  const std::string db = dir_.File("old.db");
  WriteVersion1Database(db);
  // Here upgrade is the one command that may change the old file; show afterwards still finds the
  // student, so the rows are carried over.
  const CliResult upgraded = RunRaw({"upgrade", "--db", db});
  EXPECT_EQ(upgraded.status, kExitOk) << upgraded.err;
  EXPECT_EQ(upgraded.out, "qvcmi: " + db + " has the current tables\n");
  const CliResult shown = RunRaw({"show", "s1", "L1", "--db", db});
  EXPECT_EQ(shown.status, kExitOk) << shown.err;
  EXPECT_THAT(shown.out, HasSubstr("Ann Lee"));
  // There is nothing to upgrade in a missing file, and the command fails.
  EXPECT_EQ(RunRaw({"upgrade", "--db", dir_.File("missing.db")}).status, kExitFailure);
}

TEST_F(CliTest, LaunchShowAndExportNeedAnExistingDatabase) {
  std::string missing = dir_.File("missing.db");
  for (const char* command : {"launch", "show", "export"}) {
    CliResult result = RunRaw({command, "s1", "L1", "--format", "csv", "--db", missing});
    // Only export takes --format. For launch and show the command is run again without it, and the
    // result of that second run is the one compared.
    if (std::string(command) != "export") {
      result = RunRaw({command, "s1", "L1", "--db", missing});
    }
    EXPECT_EQ(result.status, kExitFailure) << command;
    EXPECT_EQ(result.err, "qvcmi: there is no database " + missing +
                              " (add-student and add-lesson create one; --db FILE names another)\n")
        << command;
  }
  // Checked once after the loop: none of the runs may have created the database that it reported
  // as missing.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// --help of the program and of every command goes to standard output and exits 0,
// whatever else the command line holds.
struct HelpCase {
  const char* name;
  std::vector<std::string> args;
  const char* first_line;
};
// The launch row lacks its second argument and holds an unknown option; help still wins over both
// errors. The words "help serve" and "serve --help" must lead to the same text.
const HelpCase kHelp[] = {
    {"program",
     {"--help"},
     "qvcmi is a small CMI system for trying Web lessons: an AICC HACP server that keeps"},
    {"short",
     {"-h"},
     "qvcmi is a small CMI system for trying Web lessons: an AICC HACP server that keeps"},
    {"help_command",
     {"help"},
     "qvcmi is a small CMI system for trying Web lessons: an AICC HACP server that keeps"},
    {"help_of_serve",
     {"help", "serve"},
     "usage: qvcmi serve [--db FILE] [--listen HOST:PORT] "
     "[--session-idle SECONDS] [--log-exchanges]"},
    {"serve",
     {"serve", "--help"},
     "usage: qvcmi serve [--db FILE] [--listen HOST:PORT] "
     "[--session-idle SECONDS] [--log-exchanges]"},
    {"add_student",
     {"add-student", "--help"},
     "usage: qvcmi add-student ID --name NAME [--password-stdin] [--db FILE]"},
    {"add_lesson",
     {"add-lesson", "-h"},
     "usage: qvcmi add-lesson ID --course COURSE [--mastery N] [--param FILE] [--db FILE]"},
    {"launch",
     {"launch", "s1", "--help", "--bogus"},
     "usage: qvcmi launch STUDENT LESSON [--lesson-url URL] [--server-url URL] [BEHAVIOUR] "
     "[--db FILE]"},
    {"behave",
     {"behave", "--help"},
     "usage: qvcmi behave LESSON [BEHAVIOUR | --clear] [--db FILE]"},
    {"upgrade", {"upgrade", "--help"}, "usage: qvcmi upgrade [--db FILE]"},
    {"show", {"show", "--help"}, "usage: qvcmi show STUDENT LESSON [--db FILE]"},
    {"export",
     {"export", "--help"},
     "usage: qvcmi export STUDENT LESSON --format csv|json [--log [--attempt N]] [--db FILE]"},
};
class CliHelpTest : public CliTest, public testing::WithParamInterface<HelpCase> {};
TEST_P(CliHelpTest, PrintsTheHelpAndExitsZero) {
  // RunRaw keeps the words in the order given. Run would put --db between "help" and the command
  // that it asks about.
  CliResult result = RunRaw(GetParam().args);
  EXPECT_EQ(result.status, kExitOk);
  EXPECT_EQ(result.out.substr(0, result.out.find('\n')), GetParam().first_line);
  // The line about the database must stand in the help of the program and in that of each command
  // listed, with this exact spacing.
  EXPECT_THAT(result.out, HasSubstr("--db FILE           the database (default ./qvcmi.db)\n"));
  EXPECT_EQ(result.err, "");
}
INSTANTIATE_TEST_SUITE_P(All, CliHelpTest, testing::ValuesIn(kHelp),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, VersionIsTheProjectVersion) {
  CliResult result = RunRaw({"--version"});
  EXPECT_EQ(result.status, kExitOk);
  // Checks the form, three numbers joined by dots, so that a new release does not need a change
  // here.
  EXPECT_THAT(result.out, MatchesRegex("qvcmi [0-9]+\\.[0-9]+\\.[0-9]+\n"));
}

TEST_F(CliTest, ServeSaysWhyItCannotListen) {
  // Must stay in scope until serve has tried: its destruction would free the port. The system
  // picks the port, so the test does not depend on a fixed one being free.
  httplib::Server holder;
  const int port = holder.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  CliResult result = Run({"serve", "--listen", "127.0.0.1:" + std::to_string(port)});
  EXPECT_EQ(result.status, kExitFailure);
  EXPECT_EQ(result.err, "qvcmi: cannot listen on http://127.0.0.1:" + std::to_string(port) +
                            "/: Address already in use\n");
}

TEST_F(CliTest, ShowListsWhatTheCmiHolds) {
  AddStudent("s1", "Ann Lee");
  AddLesson("L1", "C101", 80);
  std::string first = Launch("s1", "L1");
  // Fills each part that show prints. The lesson data has three lines, one of them empty and one
  // with a tab, a backslash and quotes. Objective 2 gets a status alone, so its id and score are
  // shown empty.
  ASSERT_EQ(SendPutParam(first,
                         "[Core]\r\nLesson_Location=page 3\r\nLesson_Status=incomplete\r\n"
                         "Score=40\r\nTime=00:01:00\r\n[Core_Lesson]\r\nstep=4\r\n\r\n"
                         "tab\there \\ \"q\"\r\n[Objectives_Status]\r\nJ_ID.1=OBJ-A\r\n"
                         "J_Status.1=c\r\nJ_Score.1=85\r\nJ_Status.2=i\r\n"
                         "[comments]\r\n\r\n<1>Good start<e.1>"),
            kOk);
  // The header names 14 columns and the row has 15 fields; the extra one is kept and shown as
  // column_15. The quotes around "hi" are not doubled as CSV would have them, yet the field is
  // kept whole.
  ASSERT_EQ(
      SendPutInteractions(first,
                          "\"course_id\",\"student_id\",\"lesson_id\",\"date\",\"time\","
                          "\"interaction_id\",\"objective_id\",\"type_interaction\","
                          "\"correct_response\",\"student_response\",\"result\","
                          "\"weighting\",\"latency\",\"score\"\r\n"
                          "\"C101\",\"s1\",\"\",\"12/05/98\",\"10:15:00\",\"Q1\",\"OBJ1\","
                          "\"C\",\"a\",\"say \"hi\"\",\"W\",\"1\",\"00:00:05\",\"5\",\"x\"\r\n"),
      kOk);
  // Ends the first attempt before the second begins, which makes the list of attempts show one as
  // closed and one as open.
  ASSERT_EQ(HandleRequest(db_, "command=LogOff&session_id=" + first), kOk);
  std::string second = Launch("s1", "L1");
  // This group sends no location, lesson data, objectives or comments, and those of the first
  // attempt are still shown. Status, score and time are replaced. The time shown is 00:00:30, that
  // of this attempt, and not the sum of 00:01:30.
  ASSERT_EQ(SendPutParam(second, "[Core]\r\nLesson_Status=passed\r\nScore=90\r\nTime=00:00:30"),
            kOk);

  CliResult result = Run({"show", "s1", "L1"});
  ASSERT_EQ(result.status, kExitOk) << result.err;
  // Compares the whole text, so the order of the parts and the spacing are fixed here too. A tab
  // and a backslash are escaped everywhere, but a quote only inside a quoted value: it stands bare
  // in the lesson data and as \" in the student response.
  EXPECT_EQ(result.out,
            "student: s1\n"
            "name: Ann Lee\n"
            "lesson: L1\n"
            "course: C101\n"
            "mastery_score: 80\n"
            "lesson_location: page 3\n"
            "lesson_status: passed\n"
            "score: 90\n"
            "time: 00:00:30\n"
            "attempts: 2\n"
            "  1: status=\"incomplete\" score=\"40\" time=\"00:01:00\" closed\n"
            "  2: status=\"passed\" score=\"90\" time=\"00:00:30\" open\n"
            "lesson_data: 3\n"
            "  step=4\n"
            "  \n"
            "  tab\\there \\\\ \"q\"\n"
            "objectives: 2\n"
            "  1: id=\"OBJ-A\" status=\"c\" score=\"85\"\n"
            "  2: id=\"\" status=\"i\" score=\"\"\n"
            "comments: 1\n"
            "  <1>Good start<e.1>\n"
            "interactions: 1\n"
            "  1: course_id=\"C101\" student_id=\"s1\" lesson_id=\"\" date=\"12/05/98\" "
            "time=\"10:15:00\" interaction_id=\"Q1\" objective_id=\"OBJ1\" type_interaction=\"C\" "
            "correct_response=\"a\" student_response=\"say \\\"hi\\\"\" result=\"W\" "
            "weighting=\"1\" latency=\"00:00:05\" score=\"5\" column_15=\"x\"\n");
}

TEST_F(CliTest, ShowOfALessonNotStartedYet) {
  AddStudent("s1", "Ann Lee");
  AddLesson("L1", "C101");
  CliResult result = Run({"show", "s1", "L1"});
  // Parts without a value keep their line, with nothing after the colon, not even a space. Lists
  // are shown with a count of 0.
  EXPECT_EQ(result.out,
            "student: s1\nname: Ann Lee\nlesson: L1\ncourse: C101\nmastery_score:\n"
            "lesson_location:\nlesson_status:\nscore:\ntime:\nattempts: 0\nlesson_data: 0\n"
            "objectives: 0\ncomments: 0\ninteractions: 0\n");
}

TEST(ShowEscapeTest, WritesControlCharactersAsEscapes) {
  // The second argument says whether quotes are escaped as well; here they are not. Bytes above
  // 7F, such as E9, pass through unchanged, so the result stays in the encoding of the input.
  EXPECT_EQ(ShowEscape("a\r\n\t\x01\x7F\\\"\xE9", false), "a\\r\\n\\t\\x01\\x7F\\\\\"\xE9");
  EXPECT_EQ(ShowEscape("\"", true), "\\\"");
}

// The parameter is the number of the signal that ends the server.
class ServeTest : public CliTest, public testing::WithParamInterface<int> {};

TEST_P(ServeTest, ServesUntilTheSignalAndExitsCleanly) {
  AddStudent("s1", "Ann Lee");
  AddLesson("L1", "C101");
  // Starts serve as a process of its own on the fixture's database, which this test keeps open as
  // well. The port is taken from the first line the server prints, so that line has to be read
  // before anything can connect.
  ServeProcess serve(db_);
  ASSERT_TRUE(serve.started());
  std::optional<std::string> line = serve.FirstLine();
  ASSERT_TRUE(line.has_value());
  int port = PortOf(*line);
  ASSERT_GT(port, 0) << *line;

  // launch takes the address that serve remembered.
  CliResult launch = Run({"launch", "s1", "L1"});
  ASSERT_EQ(launch.status, kExitOk) << launch.err;
  std::string server = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_THAT(launch.out, StartsWith(server + "lesson/L1?AICC_SID="));
  EXPECT_THAT(launch.out, HasSubstr("&AICC_URL=" + FormEncode(server) + "\n"));
  std::string sid = launch.out.substr(launch.out.find("AICC_SID=") + 9, 32);

  httplib::Client client("127.0.0.1", port);
  // Bounds the wait for a reply, so a server that hangs makes the test fail instead of blocking
  // it.
  client.set_read_timeout(kProcessTimeout);
  httplib::Result put = client.Post(
      "/", "command=PutParam&session_id=" + sid + "&aicc_data=" + FormEncode("[Core]\r\nScore=61"),
      "application/x-www-form-urlencoded");
  // The result is empty when no reply came, and its body may only be read after this check.
  ASSERT_TRUE(put);
  EXPECT_EQ(put->body, kOk);
  // The signal must lead to an ordinary exit with kExitOk and not to death by the signal. The
  // score is read after that, when the server is gone.
  EXPECT_EQ(serve.StopWith(GetParam()), std::optional<int>(kExitOk));
  EXPECT_EQ(Record("s1", "L1").score, "61");
}
// The instances are named after their signals, as the bare numbers would say little in a test
// report.
INSTANTIATE_TEST_SUITE_P(Signals, ServeTest, testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                           return std::string(info.param == SIGTERM ? "sigterm" : "sigint");
                         });

// Every reply that says success comes after the commit: a killed server has kept it.
TEST_F(CliTest, KilledServerKeepsWhatItAcknowledged) {
  AddStudent("s1", "Ann Lee");
  AddLesson("L1", "C101");
  std::string sid = Launch("s1", "L1");
  // Closes the test's own store first. The server is then the only one with the database open, and
  // the store opened at the end reads what the killed process left on disk.
  store_.reset();
  {
    ServeProcess serve(db_);
    std::optional<std::string> line = serve.FirstLine();
    ASSERT_TRUE(line.has_value());
    httplib::Client client("127.0.0.1", PortOf(*line));
    client.set_read_timeout(kProcessTimeout);
    // Round n sends the score n and the comments 1 to n. A later [comments] group replaces the one
    // before, so 3 comments are expected at the end and not 1 + 2 + 3 = 6.
    for (int round = 1; round <= 3; ++round) {
      std::string data = "[Core]\r\nScore=" + std::to_string(round) + "\r\n[comments]";
      for (int i = 1; i <= round; ++i) data += "\r\n<" + std::to_string(i) + ">c<e.1>";
      httplib::Result put =
          client.Post("/", "command=PutParam&session_id=" + sid + "&aicc_data=" + FormEncode(data),
                      "application/x-www-form-urlencoded");
      ASSERT_TRUE(put);
      // Every round waits for its success reply, as only what was acknowledged has to survive the
      // kill.
      ASSERT_EQ(put->body, kOk);
    }
    // SIGKILL cannot be caught, so the server has no chance to write anything on its way out. A
    // death by signal is reported as 128 plus its number, which is 137 here.
    EXPECT_EQ(serve.StopWith(SIGKILL), std::optional<int>(128 + SIGKILL));
  }
  std::string error;
  store_ = Store::Open(db_, Store::OpenMode::kExisting, &error);
  ASSERT_NE(store_, nullptr) << error;
  CmiRecord record = Record("s1", "L1");
  EXPECT_EQ(record.score, "3");
  EXPECT_EQ(record.comments.size(), 3u);
}

}  // namespace
}  // namespace qv::cmi
