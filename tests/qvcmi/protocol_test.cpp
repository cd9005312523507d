/*
 * Tests the request protocol from outside: a form-encoded body goes in through the fixture, and
 * the tests compare the reply text, the stored record, or both. A single request is judged by its
 * reply, while stored effects are read back through Record or a later GetParam, so parsing,
 * storage and output are checked against each other. Tests on ProtocolTest start with sid_, an
 * open session of s1 in L1; those on SignOnTest start with students and a lesson but must open
 * their own session. Tables of cases drive the variants in spelling, errors and malformed data.
 * Order matters within a test, since later requests build on what earlier ones stored.
 */
#include "qvcmi/protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qvcmi/aicc_values.h"
#include "qvcmi_fixture.h"

namespace qv::cmi {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::StartsWith;

// Builds the complete expected error reply, so a comparison with it also pins the order of the
// lines, the CRLF endings and the version line, not just the code.
std::string Reply(int error, const std::string& text) {
  return "error=" + std::to_string(error) + "\r\nerror_text=" + text + "\r\nversion=2.0\r\n";
}

// Fills in the session id at run time, because the case tables are built before a session exists.
// A body without the marker comes back unchanged.
std::string ReplaceSid(std::string text, const std::string& sid) {
  // Each search starts again at the front, which ends only because a session id never contains the
  // marker itself. The name_twice case needs the loop, as its body holds two markers.
  for (size_t at = text.find("{sid}"); at != std::string::npos; at = text.find("{sid}")) {
    // 5 is the length of "{sid}".
    text.replace(at, 5, sid);
  }
  return text;
}

// Thirteen column names whose order gives the index into an interaction's fields: interaction_id
// is fields[5] and student_response is fields[9]. There is no line break at the end, so a test can
// append a further column before closing the line.
constexpr char kInteractionsHeader[] =
    "\"course_id\",\"student_id\",\"lesson_id\",\"date\",\"time\",\"interaction_id\","
    "\"objective_id\",\"type_interaction\",\"correct_response\",\"student_response\","
    "\"result\",\"weighting\",\"latency\"";

class ProtocolTest : public LaunchedCmiTest {};

// Request-level errors; "{sid}" stands for an open session of s1 in L1.
struct ErrorCase {
  const char* name;
  // A std::string rather than a char pointer, because the too_large row computes its body.
  std::string body;
  // In these cases 1 is a request that cannot be carried out, 2 a refused password and 3 a session
  // that is not open.
  int error;
  const char* text;
};
// Several rows fix which check wins or how strict it is. An unknown session is reported before its
// broken data ("%5B" decodes to a lone bracket). Field names that differ only in case count as the
// same name given twice. Absent AICC_Data is "Missing", while present but empty interaction data
// gets as far as the parser and lacks a header line. The too_large body exceeds the limit whatever
// its value, since the filler alone is as long as the limit.
const ErrorCase kErrors[] = {
    {"unknown_command", "command=Foo&session_id={sid}", 1, "Invalid command"},
    {"command_missing", "session_id={sid}", 1, "Invalid command"},
    {"empty_body", "", 1, "Invalid command"},
    {"command_as_prefix", "command=GetParamX&session_id={sid}", 1, "Invalid command"},
    {"bad_escape", "command=GetParam&session_id=%zz", 1, "Malformed request"},
    {"name_twice", "command=GetParam&session_id={sid}&Session_ID={sid}", 1, "Malformed request"},
    {"too_large", "command=GetParam&session_id={sid}&x=" + std::string(kMaxRequestBytes, 'a'), 1,
     "Request too large"},
    {"getparam_unknown_session", "command=GetParam&session_id=0123", 3, "Invalid session id"},
    {"getparam_no_session", "command=GetParam", 3, "Invalid session id"},
    {"putparam_unknown_session_before_data", "command=PutParam&session_id=x&aicc_data=%5B", 3,
     "Invalid session id"},
    {"putparam_without_data", "command=PutParam&session_id={sid}", 1, "Missing AICC_Data"},
    {"putinteractions_without_data", "command=PutInteractions&session_id={sid}", 1,
     "Missing AICC_Data"},
    {"putparam_bad_ini", "command=PutParam&session_id={sid}&aicc_data=Score%3D1", 1,
     "Malformed AICC_Data: line 1: text before the first section"},
    {"putinteractions_no_header", "command=PutInteractions&session_id={sid}&aicc_data=", 1,
     "Malformed AICC_Data: no header line"},
    {"logoff_unknown_session", "command=LogOff&session_id=abc", 3, "Invalid session id"},
    {"exitau_unknown_session", "command=ExitAU&session_id=abc", 3, "Invalid session id"},
    {"signon_wrong_password", "command=SignOn&lesson_id=L1&signon_name=s1&signon_password=x", 2,
     "Invalid password"},
};
class ProtocolErrorTest : public ProtocolTest, public testing::WithParamInterface<ErrorCase> {};
TEST_P(ProtocolErrorTest, RepliesWithTheError) {
  // The body is posted raw, without encoding it again, so that a bad escape such as %zz reaches
  // the parser as written.
  EXPECT_EQ(Post(ReplaceSid(GetParam().body, sid_)), Reply(GetParam().error, GetParam().text));
}
// The lambda turns the row's name into the test name suffix. GoogleTest accepts only letters,
// digits and underscores there, and the names must be unique within the table.
INSTANTIATE_TEST_SUITE_P(All, ProtocolErrorTest, testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// The reply for a session that has stored nothing yet: empty values keep their lines, and empty
// sections keep their headers.
constexpr char kFreshData[] =
    "aicc_data=\r\n"
    "[Core]\r\nStudent_ID=s1\r\nStudent_Name=Ann Lee\r\nLesson_Location=\r\n"
    "Lesson_Status=not attempted\r\nScore=\r\nTime=00:00:00\r\n"
    "[Core_Lesson]\r\n[Core_Vendor]\r\n[Evaluation]\r\nCourse_ID=C101\r\n"
    "[Student_Data]\r\nAttempt_Number=1\r\n[Objectives_Status]\r\n";

// Names and commands in any letter case, values decoded once, the version optional.
struct SpellingCase {
  const char* name;
  const char* body;
};
// The encoded_name row needs decoding of names as well as values, since %5F is the underscore. In
// trailing_line_break the CRLF follows the session id, so it must be dropped or the session would
// not be found.
const SpellingCase kSpellings[] = {
    {"as_the_lesson_sends", "Command=GetParam&Version=2%2E0&Session_ID={sid}"},
    {"lower_case", "command=getparam&version=2.0&session_id={sid}"},
    {"upper_case", "COMMAND=GETPARAM&VERSION=2.0&SESSION_ID={sid}"},
    {"encoded_name", "Command=GetParam&Session%5FID={sid}"},
    {"no_version", "command=GetParam&session_id={sid}"},
    {"fields_reordered", "session_id={sid}&command=GetParam"},
    {"trailing_line_break", "command=GetParam&session_id={sid}\r\n"},
};
class SpellingTest : public ProtocolTest, public testing::WithParamInterface<SpellingCase> {};
TEST_P(SpellingTest, IsAnswered) {
  // Each spelling must give the identical full reply, so neither the case nor the version sent may
  // show in the answer.
  EXPECT_EQ(Post(ReplaceSid(GetParam().body, sid_)), std::string(kOk) + kFreshData);
}
INSTANTIATE_TEST_SUITE_P(All, SpellingTest, testing::ValuesIn(kSpellings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProtocolTest, PutParamStoresWhatTheLessonSent) {
  // The body exactly as the lesson side forms it.
  std::string body = "Command=PutParam&Version=2%2E0&Session_ID=" + sid_ + "&AICC_Data=" +
                     FormEncode(
                         "\r\n[Core]\r\nLesson_Location=page 3\r\nLesson_Status=passed\r\n"
                         "Score=85\r\nTime=00:01:30\r\nStudent_ID=intruder\r\n"
                         "[Core_Lesson]\r\nstep=4\r\n\r\nnext=5\r\n"
                         "[Objectives_Status]\r\nJ_ID.1=OBJ-A\r\nJ_STATUS.1=c\r\n"
                         "J_SCORE.1=85\r\nJ_ID.0=OBJ-Z\r\n"
                         "[Custom]\r\nAnything=goes\r\n"
                         "[comments]\r\n\r\n<1>Good start<e.1>\r\n<2>a<cr>b<e.2>");
  // Accepted although the data holds a foreign Student_ID and an unknown [Custom] section; both
  // are ignored, and the GetParam reply below still names s1 and has no [Custom].
  EXPECT_EQ(Post(body), kOk);

  CmiRecord record = Record("s1", "L1");
  EXPECT_EQ(record.lesson_location, "page 3");
  EXPECT_EQ(record.lesson_status, "passed");
  EXPECT_EQ(record.score, "85");
  // 00:01:30 is 90 seconds, kept in hundredths of a second.
  EXPECT_EQ(record.total_time, 90 * kHundredthsPerSecond);
  // The blank line inside the free text survives, but the line break before the next section
  // header is not part of the value.
  EXPECT_EQ(record.core_lesson, "step=4\r\n\r\nnext=5");
  ASSERT_EQ(record.objectives.size(), 2u);
  // Objectives are ordered by number, not by arrival: J_ID.0 was sent after J_ID.1 yet comes
  // first.
  EXPECT_EQ(record.objectives[0].number, 0);
  EXPECT_EQ(record.objectives[0].id, "OBJ-Z");
  // A field never sent is nullopt rather than an empty string, and the reply below leaves out its
  // J_Status.0 line.
  EXPECT_EQ(record.objectives[0].status, std::nullopt);
  EXPECT_EQ(record.objectives[1].id, "OBJ-A");
  EXPECT_EQ(record.objectives[1].status, "c");
  EXPECT_EQ(record.objectives[1].score, "85");
  // The blank line after the section header is no comment, and markup such as <cr> is stored as
  // sent.
  EXPECT_THAT(record.comments, ElementsAre("<1>Good start<e.1>", "<2>a<cr>b<e.2>"));

  // Reads everything back through the protocol. The names sent as J_STATUS and J_SCORE return in
  // the server's own spelling, and the comments are not sent back.
  EXPECT_EQ(SendGetParam(sid_), std::string(kOk) +
                                    "aicc_data=\r\n"
                                    "[Core]\r\nStudent_ID=s1\r\nStudent_Name=Ann Lee\r\n"
                                    "Lesson_Location=page 3\r\nLesson_Status=passed\r\nScore=85\r\n"
                                    "Time=00:01:30\r\n"
                                    "[Core_Lesson]\r\nstep=4\r\n\r\nnext=5\r\n[Core_Vendor]\r\n"
                                    "[Evaluation]\r\nCourse_ID=C101\r\n"
                                    "[Student_Data]\r\nAttempt_Number=1\r\n"
                                    "[Objectives_Status]\r\nJ_ID.0=OBJ-Z\r\nJ_ID.1=OBJ-A\r\n"
                                    "J_Status.1=c\r\nJ_Score.1=85\r\n");
}

TEST_F(ProtocolTest, LaterPutParamChangesOnlyWhatItSends) {
  ASSERT_EQ(SendPutParam(sid_,
                         "[Core]\r\nLesson_Location=p1\r\nScore=10\r\n[Core_Lesson]\r\nx\r\n"
                         "[Objectives_Status]\r\nJ_ID.1=A\r\nJ_Score.1=5"),
            kOk);
  // Names one Core field and one field of objective 1. Merging goes by objective number, so the
  // stored id and score of that objective must survive, and so must the location, score and lesson
  // text.
  ASSERT_EQ(SendPutParam(sid_, "[Core]\r\nLesson_Status=i\r\n[Objectives_Status]\r\nJ_Status.1=p"),
            kOk);
  CmiRecord record = Record("s1", "L1");
  EXPECT_EQ(record.lesson_location, "p1");
  EXPECT_EQ(record.score, "10");
  EXPECT_EQ(record.lesson_status, "i");
  EXPECT_EQ(record.core_lesson, "x");
  ASSERT_EQ(record.objectives.size(), 1u);
  EXPECT_EQ(record.objectives[0].id, "A");
  EXPECT_EQ(record.objectives[0].status, "p");
  EXPECT_EQ(record.objectives[0].score, "5");
}

TEST_F(ProtocolTest, FormDecodingOfAiccDataHappensOnce) {
  // One decoding turns "+" into a space, %2B into "+" and %2541 into "%41". A second pass would
  // yield "page 3 4A", so the expected value tells the two apart.
  ASSERT_EQ(Post("command=PutParam&session_id=" + sid_ +
                 "&aicc_data=%5BCore%5D%0D%0ALesson_Location%3Dpage+3%2B4%2541"),
            kOk);
  EXPECT_EQ(Record("s1", "L1").lesson_location, "page 3+4%41");
}

// A malformed document is refused whole: the valid [Core] before the fault is not
// stored either.
struct MalformedCase {
  const char* name;
  const char* data;
  const char* reason;
};
const MalformedCase kMalformed[] = {
    {"bad_time", "[Core]\r\nScore=99\r\nTime=00:-1:-1", "line 3: bad Time in [Core]"},
    {"bad_objective_number", "[Core]\r\nScore=99\r\n[Objectives_Status]\r\nJ_ID.x=A",
     "line 4: bad objective number in [Objectives_Status]"},
    {"entry_without_equals", "[Core]\r\nScore=99\r\n[Student_Data]\r\noops",
     "line 4: entry without an equals sign"},
    {"section_twice", "[Core]\r\nScore=99\r\n[comments]\r\n<1>a<e.1>\r\n[Core]",
     "line 5: section given twice"},
    {"bad_header", "[Core]\r\nScore=99\r\n[Core_Lesson\r\n", "line 3: bad section header"},
};
class MalformedDataTest : public ProtocolTest, public testing::WithParamInterface<MalformedCase> {};
TEST_P(MalformedDataTest, StoresNothing) {
  // Stores a known state first, so that the checks below show the refused request left old values
  // standing, not merely that nothing was there.
  ASSERT_EQ(SendPutParam(sid_, "[Core]\r\nScore=1\r\nTime=00:00:10\r\n[comments]\r\n<1>a<e.1>"),
            kOk);
  EXPECT_EQ(SendPutParam(sid_, GetParam().data),
            Reply(1, std::string("Malformed AICC_Data: ") + GetParam().reason));
  CmiRecord record = Record("s1", "L1");
  EXPECT_EQ(record.score, "1");
  EXPECT_EQ(record.total_time, 10 * kHundredthsPerSecond);
  EXPECT_THAT(record.comments, ElementsAre("<1>a<e.1>"));
  EXPECT_THAT(record.objectives, IsEmpty());
}
INSTANTIATE_TEST_SUITE_P(All, MalformedDataTest, testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProtocolTest, MalformedInteractionsStoreNothing) {
  std::string data = std::string(kInteractionsHeader) +
                     "\r\n\"C101\",\"s1\",\"\",\"d\",\"t\",\"Q1\",\"O\",\"C\",\"a\",\"b\",\"W\","
                     "\"1\",\"0\"\r\n\"C101\",\"s1\"\r\n";
  EXPECT_EQ(SendPutInteractions(sid_, data),
            Reply(1, "Malformed AICC_Data: line 3: record has fewer fields than the header"));
  EXPECT_THAT(Record("s1", "L1").interactions, IsEmpty());
}

// The lesson resends its whole output document at every flush, and starts a new one
// when it finishes and goes on with the same session.
TEST_F(ProtocolTest, CommentsResentByAFlushAreStoredOnce) {
  // Traced through: this stores a. The next request repeats a and adds a second a and b, giving a,
  // a, b, so an equal comment within one document is kept. The document with only c does not
  // continue the previous one and is appended; the last repeats c and adds d.
  ASSERT_EQ(SendPutParam(sid_, "[comments]\r\n\r\n<1>a<e.1>"), kOk);
  ASSERT_EQ(SendPutParam(sid_, "[comments]\r\n\r\n<1>a<e.1>\r\n<1>a<e.1>\r\n<2>b<e.2>"), kOk);
  ASSERT_EQ(SendPutParam(sid_, "[Core]\r\nScore=5"), kOk);  // no comments section: none added
  ASSERT_EQ(SendPutParam(sid_, "[comments]\r\n\r\n<3>c<e.3>"), kOk);  // a new document
  ASSERT_EQ(SendPutParam(sid_, "[comments]\r\n\r\n<3>c<e.3>\r\n<4>d<e.4>"), kOk);
  EXPECT_THAT(Record("s1", "L1").comments,
              ElementsAre("<1>a<e.1>", "<1>a<e.1>", "<2>b<e.2>", "<3>c<e.3>", "<4>d<e.4>"));
}

TEST_F(ProtocolTest, PutInteractionsAppendsEveryRecord) {
  // The extra column "score" is not one of the 13 known names, so its value 5 goes to custom under
  // that name. The quotes around hi are not doubled, yet they must not end the field.
  std::string first = std::string(kInteractionsHeader) +
                      ",\"score\"\r\n\"C101\",\"s1\",\"\",\"12/05/98\",\"10:15:00\",\"Q1\","
                      "\"OBJ1\",\"C\",\"a\",\"say \"hi\"\",\"W\",\"1\",\"00:00:05\",\"5\"\r\n";
  std::string second = std::string(kInteractionsHeader) +
                       "\r\n\"C101\",\"s1\",\"\",\"12/05/98\",\"10:16:00\",\"Q2\",\"OBJ1\",\"C\","
                       "\"a\",\"a\",\"C\",\"1\",\"00:00:02\"\r\n";
  ASSERT_EQ(SendPutInteractions(sid_, first), kOk);
  // A header with no records is accepted and adds nothing.
  ASSERT_EQ(SendPutInteractions(sid_, std::string(kInteractionsHeader) + "\r\n"), kOk);
  ASSERT_EQ(SendPutInteractions(sid_, second), kOk);
  CmiRecord record = Record("s1", "L1");
  ASSERT_EQ(record.interactions.size(), 2u);
  EXPECT_EQ(record.interactions[0].fields[5], "Q1");
  EXPECT_EQ(record.interactions[0].fields[9], "say \"hi\"");
  EXPECT_THAT(record.interactions[0].custom, ElementsAre(testing::Pair("score", "5")));
  EXPECT_EQ(record.interactions[1].fields[5], "Q2");
  EXPECT_THAT(record.interactions[1].custom, IsEmpty());
}

// Reported times replace each other instead of adding up: 1:00, 1:30 and 2:00.25 leave 2:00.25.
// Within a session the last score and status stand for that attempt, so attempt 1 is listed with
// 50 and f, not 40 and i.
TEST_F(ProtocolTest, AttemptsCountUpAndTheLatestTimeStands) {
  ASSERT_EQ(SendPutParam(sid_, "[Core]\r\nTime=00:01:00\r\nScore=40\r\nLesson_Status=i"), kOk);
  // A later flush of the same session reports the lesson's total time so far.
  ASSERT_EQ(SendPutParam(sid_, "[Core]\r\nTime=00:01:30\r\nScore=50\r\nLesson_Status=f"), kOk);
  // Launching again starts a new attempt even though the first session is still open.
  std::string second = Launch("s1", "L1");
  // The second session read 00:01:30 and reports the total, not its own share.
  ASSERT_EQ(SendPutParam(second, "[Core]\r\nTime=00:02:00.25\r\nScore=90\r\nLesson_Status=p"), kOk);
  std::string third = Launch("s1", "L1");
  std::string reply = SendGetParam(third);
  // The hundredths come back as they were sent.
  EXPECT_THAT(reply, HasSubstr("\r\nScore=90\r\nTime=00:02:00.25\r\n"));
  EXPECT_THAT(reply, HasSubstr("[Student_Data]\r\nAttempt_Number=3\r\nSCORE.1=50\r\n"
                               "LESSON_STATUS.1=f\r\nSCORE.2=90\r\nLESSON_STATUS.2=p\r\n"));
  // The first session still sees itself as attempt 1, with no earlier attempt.
  EXPECT_THAT(SendGetParam(sid_), HasSubstr("[Student_Data]\r\nAttempt_Number=1\r\n[Objectives"));
}

TEST_F(ProtocolTest, InitialDataOfTheLessonIsOverlaid) {
  // The lesson's own data supplies defaults and extra fields, but what the server knows wins:
  // Student_ID becomes s1, Course_ID becomes C102 and the mastery score 10 gives way to 75.
  // Unknown fields and sections such as Credit and [Student_Demographics] are passed through.
  AddLesson("L2", "C102", 75,
            "[Core]\r\nLesson_Status=browsed\r\nCredit=credit\r\nStudent_ID=ignored\r\n"
            "[Core_Lesson]\r\nstart\r\n[Core_Vendor]\r\nmode=test\r\n\r\nline 2\r\n"
            "[Evaluation]\r\nCourse_ID=ignored\r\nInteractions_File=x\r\n"
            "[Student_Data]\r\nMastery_Score=10\r\nMax_Time_Allowed=00:30:00\r\n"
            "[Objectives_Status]\r\nJ_ID.1=OBJ-A\r\nJ_Status.1=N\r\nJ_ID.2=OBJ-B\r\n"
            "[Student_Demographics]\r\nCity=Oslo\r\n");
  std::string sid = Launch("s1", "L2");
  std::string head = std::string(kOk) + "aicc_data=\r\n";
  EXPECT_EQ(SendGetParam(sid), head +
                                   "[Core]\r\nStudent_ID=s1\r\nStudent_Name=Ann Lee\r\n"
                                   "Lesson_Location=\r\nLesson_Status=browsed\r\nScore=\r\n"
                                   "Time=00:00:00\r\nCredit=credit\r\n"
                                   "[Core_Lesson]\r\nstart\r\n"
                                   "[Core_Vendor]\r\nmode=test\r\n\r\nline 2\r\n"
                                   "[Evaluation]\r\nCourse_ID=C102\r\nInteractions_File=x\r\n"
                                   "[Student_Data]\r\nMastery_Score=75\r\nAttempt_Number=1\r\n"
                                   "Max_Time_Allowed=00:30:00\r\n"
                                   "[Objectives_Status]\r\nJ_ID.1=OBJ-A\r\nJ_Status.1=N\r\n"
                                   "J_ID.2=OBJ-B\r\n"
                                   "[Student_Demographics]\r\nCity=Oslo\r\n");
  // An empty [Core_Lesson] differs from an absent one: it clears the text, so the initial "start"
  // must not reappear. Objectives merge by number with the initial ones: 1 keeps its id but takes
  // status p, 2 stays as it was and 3 is added.
  ASSERT_EQ(SendPutParam(sid,
                         "[Core]\r\nLesson_Status=c\r\n[Core_Lesson]\r\n"
                         "[Objectives_Status]\r\nJ_Status.1=p\r\nJ_ID.3=OBJ-C"),
            kOk);
  std::string reply = SendGetParam(sid);
  EXPECT_THAT(reply, HasSubstr("\r\nLesson_Status=c\r\n"));
  EXPECT_THAT(reply, HasSubstr("[Core_Lesson]\r\n[Core_Vendor]\r\n"));
  EXPECT_THAT(reply, HasSubstr("[Objectives_Status]\r\nJ_ID.1=OBJ-A\r\nJ_Status.1=p\r\n"
                               "J_ID.2=OBJ-B\r\nJ_ID.3=OBJ-C\r\n[Student_Demographics]"));
}

TEST_F(ProtocolTest, LogOffAndExitAuCloseTheSession) {
  for (const char* command : {"LogOff", "exitau"}) {
    SCOPED_TRACE(command);
    std::string sid = Launch("s1", "L1");
    std::string close = std::string("command=") + command + "&session_id=" + sid;
    // The same body is sent twice: the first closes the session, and the second finds it no longer
    // open.
    EXPECT_EQ(Post(close), kOk);
    EXPECT_EQ(Post(close), Reply(3, "Invalid session id"));
    EXPECT_EQ(SendGetParam(sid), Reply(3, "Invalid session id"));
    EXPECT_EQ(SendPutParam(sid, "[Core]\r\nScore=1"), Reply(3, "Invalid session id"));
    EXPECT_EQ(SendPutInteractions(sid, kInteractionsHeader), Reply(3, "Invalid session id"));
  }
  // The score sent to the closed sessions must not have reached the record they share with sid_.
  EXPECT_EQ(Record("s1", "L1").score, std::nullopt);
  EXPECT_EQ(SendGetParam(sid_).substr(0, strlen(kOk)), kOk);  // other sessions stay open
}

// While it lives, no file of this process may grow, as on a full disk: a write that
// would grow one fails (EFBIG) instead of ending the process.
class ScopedFullDisk {
 public:
  // The signal is ignored before the limit drops, because SIGXFSZ ends the process by default.
  // Only the soft limit is lowered; the hard limit stays, so the destructor may raise it again
  // without privileges.
  ScopedFullDisk() {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undoes the steps so that the limit is back before the old signal handling is, leaving no
  // moment when a write could raise a fatal signal.
  ~ScopedFullDisk() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }
  // A copy would restore the limit a second time, possibly while the original is still meant to
  // hold it down.
  ScopedFullDisk(const ScopedFullDisk&) = delete;
  ScopedFullDisk& operator=(const ScopedFullDisk&) = delete;

 private:
  rlimit old_{};
  sighandler_t old_handler_ = nullptr;
};

// A lesson still reads its data while nothing can be written: the session's last use
// is written when it can be, and the read does not wait for it.
TEST_F(ProtocolTest, GetParamAnswersWhileTheDiskIsFull) {
  ASSERT_THAT(SendPutParam(sid_, "[Core]\r\nLesson_Location=page 7\r\n"), StartsWith(kOk));
  // The replies are kept here and checked after the block, since a failure report written to a
  // file would itself run into the limit.
  std::string get;
  std::string put;
  {
    // A second on, so that the last use to be written differs from the one stored.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ScopedFullDisk full;
    get = SendGetParam(sid_);
    put = SendPutParam(sid_, "[Core]\r\nLesson_Location=page 8\r\n");
  }
  EXPECT_THAT(get, StartsWith(kOk));
  EXPECT_THAT(get, HasSubstr("Lesson_Location=page 7"));
  // The disk was full indeed: the change was refused.
  EXPECT_THAT(put, StartsWith(Reply(1, "Server error")));
  // With writing possible again the old page is still served, so the refused change was not left
  // half applied.
  EXPECT_THAT(SendGetParam(sid_), HasSubstr("Lesson_Location=page 7"));
}

// Begins without a launched session, so the first successful sign-on of s1 is attempt 1.
class SignOnTest : public CmiTest {
 protected:
  void SetUp() override {
    // An override replaces the base class version, so it has to be called explicitly.
    CmiTest::SetUp();
    // The ampersand and the space would break the request unless encoded, so signing on with this
    // password also exercises the decoding. s2 is added with no password at all.
    AddStudent("s1", "Ann Lee", "p&ss word");
    AddStudent("s2", "No Password");
    AddLesson("L1", "C101");
  }
  std::string SignOn(const std::string& name, const std::string& password,
                     const std::string& lesson) {
    return Post("Command=SignOn&Version=2%2E0&Lesson_Id=" + FormEncode(lesson) +
                "&SignOn_Name=" + FormEncode(name) + "&SignOn_Password=" + FormEncode(password));
  }
};

TEST_F(SignOnTest, OpensANewSession) {
  std::string reply = SignOn("s1", "p&ss word", "L1");
  ASSERT_THAT(reply, StartsWith(kOk));
  std::string line = reply.substr(strlen(kOk));
  // Must hold before the substr calls below: "session_id=" is 11 characters, and the 32 hex digits
  // of the id follow.
  ASSERT_THAT(line, MatchesRegex("session_id=[0-9a-f]{32}\r\n"));
  std::string sid = line.substr(11, 32);
  EXPECT_THAT(SendGetParam(sid), HasSubstr("Student_ID=s1\r\n"));
  // Signing on again does not hand back the open session: the id is new and the attempt number
  // rises to 2.
  std::string again = SignOn("s1", "p&ss word", "L1").substr(strlen(kOk) + 11, 32);
  EXPECT_NE(again, sid);
  EXPECT_THAT(SendGetParam(again), HasSubstr("Attempt_Number=2\r\n"));
}

struct RefusedSignOn {
  const char* name;
  const char* student;
  const char* password;
  const char* lesson;
  int error;
  const char* text;
};
// An unknown student gets the same reply as a wrong password, so the answer does not tell which
// was at fault. Ids and passwords are compared with case, unlike commands and field names. An
// empty password does not match a student who has none.
const RefusedSignOn kRefused[] = {
    {"wrong_password", "s1", "p&ss", "L1", 2, "Invalid password"},
    {"password_case", "s1", "P&SS WORD", "L1", 2, "Invalid password"},
    {"unknown_student", "nobody", "p&ss word", "L1", 2, "Invalid password"},
    {"student_id_case", "S1", "p&ss word", "L1", 2, "Invalid password"},
    {"student_without_password", "s2", "", "L1", 2, "Invalid password"},
    {"unknown_lesson", "s1", "p&ss word", "L9", 1, "Unknown lesson"},
};
class RefusedSignOnTest : public SignOnTest, public testing::WithParamInterface<RefusedSignOn> {};
TEST_P(RefusedSignOnTest, OpensNoSession) {
  EXPECT_EQ(SignOn(GetParam().student, GetParam().password, GetParam().lesson),
            Reply(GetParam().error, GetParam().text));
  EXPECT_THAT(Record("s1", "L1").attempts, IsEmpty());
}
INSTANTIATE_TEST_SUITE_P(All, RefusedSignOnTest, testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignOnTest, MissingFieldsAreRefused) {
  // A missing name or password is answered like a wrong one.
  EXPECT_EQ(Post("command=SignOn&lesson_id=L1&signon_name=s1"), Reply(2, "Invalid password"));
  EXPECT_EQ(Post("command=SignOn&lesson_id=L1&signon_password=p%26ss+word"),
            Reply(2, "Invalid password"));
  // Here the credentials are right (p%26ss+word decodes to the password of s1), so the absent
  // lesson is what gets reported, as if it were unknown.
  EXPECT_EQ(Post("command=SignOn&signon_name=s1&signon_password=p%26ss+word"),
            Reply(1, "Unknown lesson"));
}

}  // namespace
}  // namespace qv::cmi
