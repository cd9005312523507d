// The exchange log of an attempt, as the protocol writes it and the store keeps it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>

#include "qvcmi/export.h"
#include "qvcmi/protocol.h"
#include "qvcmi/readable.h"
#include "qvcmi_fixture.h"

namespace qv::cmi {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// The & and = are separators of a form body, so the password reaches the server whole only through
// FormEncode. Sent raw it would end at "pw" and leave a field "secret=1" behind.
constexpr char kPassword[] = "pw&secret=1";

// The student and the lesson are added before each test, so a test needs only a sign-on or a
// Launch to have a session whose exchanges it can read back.
class ExchangeLogTest : public CmiTest {
 protected:
  void SetUp() override {
    CmiTest::SetUp();
    AddStudent("s1", "Ann Lee", kPassword);
    AddLesson("L1", "C101");
  }

  // Reads one page of the attempt's log through store_, by default from the oldest kept entry on.
  // Each call also overwrites total_ and dropped_, so check those before the next call.
  std::vector<ExchangeEntry> Log(int attempt, size_t offset = 0, size_t limit = 1000) {
    std::vector<ExchangeEntry> entries;
    int64_t total = 0;
    EXPECT_EQ(
        store_->LoadExchanges("s1", "L1", attempt, offset, limit, &entries, &total, &dropped_),
        StoreStatus::kOk);
    total_ = total;
    return entries;
  }

  static std::vector<std::string> Commands(const std::vector<ExchangeEntry>& entries) {
    std::vector<std::string> commands;
    for (const ExchangeEntry& entry : entries) commands.push_back(entry.command);
    return commands;
  }

  // Entries kept for the attempt, however few the page asked for returned.
  int64_t total_ = 0;
  // Entries no longer kept because the attempt went over its limit.
  int64_t dropped_ = 0;
};

TEST_F(ExchangeLogTest, KeepsEveryRequestOfTheAttemptInOrderWithoutThePassword) {
  const std::string reply = Post(std::string("command=SignOn&version=2.0&signon_name=s1&") +
                                 "signon_password=" + FormEncode(kPassword) + "&lesson_id=L1");
  ASSERT_THAT(reply, StartsWith(kOk));
  // "session_id=" is 11 characters long, and the 32 after it are the id.
  const std::string sid = reply.substr(reply.find("session_id=") + 11, 32);
  SendGetParam(sid);
  SendPutParam(sid, "[Core]\r\nScore=70\r\n[Comments]\r\n<1>Fine<e.1>");
  SendPutParam(sid, "[Core]\r\nTime=bad");
  // The other version is noted in the log but does not stop the request: the session closes, as
  // the next request shows.
  Post("command=LogOff&version=4.1&session_id=" + sid);
  Post("command=PutParam&version=2.0&session_id=" + sid + "&aicc_data=x");

  const std::vector<ExchangeEntry> log = Log(1);
  EXPECT_THAT(Commands(log),
              ElementsAre("SignOn", "GetParam", "PutParam", "PutParam", "LogOff", "PutParam"));
  // The command has a field of its own, so the request text starts at the version. The password's
  // field is left out altogether, not masked.
  EXPECT_EQ(log[0].request, "version=2.0\r\nsignon_name=s1\r\nlesson_id=L1\r\n");
  // The id is replaced by words, since whoever reads a live id in the log could go on with the
  // session.
  EXPECT_EQ(log[0].reply, "session_id=(the new session's id)\r\n");
  EXPECT_THAT(log[1].reply, HasSubstr("aicc_data=\r\n[Core]\r\nStudent_ID=s1\r\n"));
  EXPECT_EQ(log[2].request,
            "version=2.0\r\naicc_data=\r\n[Core]\r\nScore=70\r\n[Comments]\r\n"
            "<1>Fine<e.1>");
  EXPECT_EQ(log[2].error, 0);
  EXPECT_EQ(log[3].error, 1);
  EXPECT_THAT(log[3].error_text, StartsWith("Malformed AICC_Data: line 2: bad Time"));
  EXPECT_THAT(log[4].note, HasSubstr("request version 4.1"));
  EXPECT_EQ(log[5].error, 3);  // after LogOff the session is closed
  for (const ExchangeEntry& entry : log) {
    EXPECT_GT(entry.at_ms, 0);
    EXPECT_THAT(entry.request + entry.reply + entry.note, Not(HasSubstr(sid)));
  }
  // The raw bytes of the database file are searched, not just the log's columns, so a password
  // stored as plain text in another table would show up too.
  std::ifstream file(db_, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  EXPECT_THAT(bytes.str(), Not(HasSubstr(kPassword)));
  // The PutParam refused after the LogOff leaves the reason for closing as it was.
  EXPECT_EQ(Record("s1", "L1").attempts.at(0).closed_by, std::string(kClosedByLogOff));
}

// A status as AICC writes it, "status[,exit]", is kept apart; one whose first letter is
// none of the AICC vocabulary is kept as it came, and the log's note says so.
struct StatusCase {
  const char* name;
  std::string sent;
  std::string status;
  // Without a comma there is no exit at all (nullopt); "passed," has one that is empty. The store
  // must keep the two apart.
  std::optional<std::string> exit;
  std::string shown;  // on the pages
  // Depends on the status alone: "p,x" has an unknown exit and still gets no note.
  bool noted;
};

// For example " failed , logout " is split at the comma and trimmed to "failed" and "logout".
// "complete" is stored as sent but shown as "completed", because its first letter decides; the "d"
// of "done" matches no status.
const StatusCase kStatuses[] = {
    {"Word", "passed", "passed", std::nullopt, "passed", false},
    {"EmptyExit", "passed,", "passed", "", "passed", false},
    {"LetterAndExit", "I,T", "I", "T", "incomplete, exit time-out", false},
    {"Blanks", " failed , logout ", "failed", "logout", "failed, exit logout", false},
    {"FirstLetter", "complete", "complete", std::nullopt, "completed", false},
    {"NotAicc", "done", "done", std::nullopt, "done (not an AICC status)", true},
    {"NotAiccExit", "p,x", "p", "x", "passed, exit x (not an AICC exit)", false},
};

// The fixture already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second testing::Test base.
class StatusTest : public ExchangeLogTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, KeepsStatusAndExitApart) {
  const StatusCase& c = GetParam();
  const std::string sid = Launch("s1", "L1");
  ASSERT_EQ(SendPutParam(sid, "[Core]\r\nLesson_Status=" + c.sent), kOk);
  CmiRecord record = Record("s1", "L1");
  ASSERT_EQ(record.attempts.size(), 1u);
  EXPECT_EQ(record.attempts[0].lesson_status, c.status);
  EXPECT_EQ(record.attempts[0].lesson_exit, c.exit);
  // An absent and an empty exit read the same on the pages: both give just "passed".
  EXPECT_EQ(StatusReport(c.status, c.exit.value_or("")), c.shown);
  const std::vector<ExchangeEntry> log = Log(1);
  // Launch itself is not an exchange, so the PutParam is entry 0.
  ASSERT_EQ(log.size(), 1u);
  if (c.noted) {
    EXPECT_EQ(log[0].note,
              "Lesson_Status \"" + c.status + "\" is not an AICC status (stored as given)");
  } else {
    EXPECT_EQ(log[0].note, "");
  }
  // GetParam gives the status without the exit.
  EXPECT_THAT(Post("command=GetParam&version=2.0&session_id=" + sid),
              HasSubstr("\r\nLesson_Status=" + c.status + "\r\n"));
}

INSTANTIATE_TEST_SUITE_P(All, StatusTest, testing::ValuesIn(kStatuses),
                         [](const auto& info) { return std::string(info.param.name); });

// A dropped reply and a refused request are failures of the attempt, counted with it
// and kept with each exchange; what the drop carried out is stored.
TEST_F(ExchangeLogTest, CountsDroppedAndRefusedExchangesAsFailures) {
  // Drops the reply to the first PutParam and refuses the second GetParam with error 3; the other
  // two requests below are answered normally.
  ASSERT_EQ(store_->SetLessonBehaviour("L1", "drop=PutParam:1;refuse=GetParam:2:3"),
            StoreStatus::kOk);
  const std::string sid = Launch("s1", "L1");
  std::string error;
  // The requests are answered through a second store on the same file, while Log reads through
  // store_. AnswerHacp is called directly because its result tells a dropped reply apart from the
  // reply text.
  std::unique_ptr<Store> store = Store::Open(db_, Store::OpenMode::kExisting, &error);
  ASSERT_NE(store, nullptr) << error;
  const std::string put =
      "command=PutParam&version=2.0&session_id=" + sid + "&aicc_data=%5BCore%5D%0D%0AScore%3D70";
  EXPECT_TRUE(AnswerHacp(store.get(), put).drop);
  EXPECT_FALSE(AnswerHacp(store.get(), put).drop);
  const std::string get = "command=GetParam&version=2.0&session_id=" + sid;
  EXPECT_THAT(AnswerHacp(store.get(), get).reply, StartsWith("error=0"));
  EXPECT_THAT(AnswerHacp(store.get(), get).reply, StartsWith("error=3"));
  const std::vector<ExchangeEntry> log = Log(1);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_TRUE(log[0].no_reply);
  // The drop loses only the reply: the request itself succeeded, so its error stays 0 and no_reply
  // alone marks the failure.
  EXPECT_EQ(log[0].error, 0);
  EXPECT_FALSE(log[1].no_reply);
  EXPECT_EQ(log[3].error, 3);
  CmiRecord record = Record("s1", "L1");
  // One dropped PutParam and one refused GetParam.
  EXPECT_EQ(record.attempts[0].failed_exchanges, 2);
  EXPECT_EQ(record.attempts[0].score, "70");
}

TEST_F(ExchangeLogTest, KeepsTheLatestExchangesUpToTheLimitAndCountsTheRest) {
  const std::string sid = Launch("s1", "L1");
  const size_t sent = kMaxExchangesPerAttempt + 7;
  // Each score is the number of its request, so the score in an entry tells which request it was.
  // With 7 too many, scores 1 to 7 are gone and 8 is the oldest.
  for (size_t i = 1; i <= sent; ++i) SendPutParam(sid, "[Core]\r\nScore=" + std::to_string(i));
  const std::vector<ExchangeEntry> page = Log(1, 0, 1);
  EXPECT_EQ(total_, static_cast<int64_t>(kMaxExchangesPerAttempt));
  EXPECT_EQ(dropped_, 7);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_THAT(page[0].request, HasSubstr("Score=8"));  // the oldest kept
}

TEST_F(ExchangeLogTest, CutsALongRequestAndSaysHowLongItWas) {
  const std::string sid = Launch("s1", "L1");
  const std::string lesson_data(kMaxExchangeTextBytes * 2, 'x');
  ASSERT_EQ(SendPutParam(sid, "[Core_Lesson]\r\n" + lesson_data), kOk);
  const std::vector<ExchangeEntry> log = Log(1);
  // The request succeeds in full; only its copy in the log is cut.
  ASSERT_EQ(log.size(), 1u);
  // "version=2.0", "aicc_data=" and the section line, each with CR LF, before the data.
  EXPECT_LT(log[0].request.size(), kMaxExchangeTextBytes + 64);
  // The length before the cut: 13 bytes for the version line, 12 for "aicc_data=" and 15 for
  // "[Core_Lesson]", line ends included, make the 40 added to the data.
  EXPECT_THAT(log[0].request,
              HasSubstr("[cut: " + std::to_string(lesson_data.size() + 40) + " bytes in all]"));
}

// A launch that no request used is no attempt, and the next one used takes its number.
TEST_F(ExchangeLogTest, UnusedLaunchIsNoAttemptAndLeavesNoGap) {
  // This session is never used, so it must neither appear in the record nor take number 1.
  Launch("s1", "L1");
  const std::string used = Launch("s1", "L1");
  EXPECT_THAT(SendGetParam(used), HasSubstr("Attempt_Number=1\r\n"));
  const CmiRecord record = Record("s1", "L1");
  ASSERT_EQ(record.attempts.size(), 1u);
  EXPECT_EQ(record.attempts[0].attempt, 1);
  EXPECT_TRUE(record.attempts[0].first_access.has_value());
  EXPECT_EQ(Commands(Log(1)), std::vector<std::string>{"GetParam"});
}

TEST_F(ExchangeLogTest, ExportWritesTheLogAsCsvAndJson) {
  const std::string sid = Launch("s1", "L1");
  SendPutParam(sid, "[Core]\r\nScore=\"5\"\r\nLesson_Status=caf\xE9");
  std::ostringstream csv;
  std::ostringstream json;
  std::ostringstream err;
  // Without an attempt number the export covers the student's attempts at the lesson; the JSON
  // call below names attempt 1.
  ASSERT_EQ(ExportExchanges(db_, "s1", "L1", std::nullopt, "csv", csv, err), 0) << err.str();
  ASSERT_EQ(ExportExchanges(db_, "s1", "L1", 1, "json", json, err), 0) << err.str();
  EXPECT_THAT(csv.str(), StartsWith("\"attempt\",\"time\",\"duration_ms\",\"command\",\"error\","
                                    "\"error_text\",\"note\",\"request\",\"reply\"\r\n\"1\",\"20"));
  EXPECT_THAT(csv.str(), HasSubstr("Score=\"\"5\"\"\r\nLesson_Status=caf\xC3\xA9\""));
  EXPECT_THAT(json.str(), StartsWith("{\"student\":\"s1\",\"lesson\":\"L1\",\"exchanges\":"
                                     "[{\"attempt\":1,\"time\":\"20"));
  EXPECT_THAT(json.str(), HasSubstr("\"command\":\"PutParam\",\"error\":0,"));
  EXPECT_THAT(json.str(), HasSubstr("Lesson_Status=caf\\u00E9\""));
  // No lesson L9 was added, so the export reports failure by its return value.
  EXPECT_EQ(ExportExchanges(db_, "s1", "L9", std::nullopt, "csv", csv, err), 1);
}

TEST_F(ExchangeLogTest, TraceWritesALinePerRequestWithoutThePasswordOrTheWholeSession) {
  std::ostringstream trace;
  // The trace keeps a pointer to this local stream, so it must be set back to nullptr before the
  // test ends.
  SetExchangeTrace(&trace);
  const std::string reply = Post(std::string("command=SignOn&version=2.0&signon_name=s1&") +
                                 "signon_password=" + FormEncode(kPassword) + "&lesson_id=L1");
  const std::string sid = reply.substr(reply.find("session_id=") + 11, 32);
  Post("command=GetParam&session_id=" + sid);
  // An unknown command is still traced, as "(no command)" and without a session, since the request
  // names none.
  Post("command=Nonsense");
  SetExchangeTrace(nullptr);
  const std::string text = trace.str();
  // The first 6 characters of the id are enough to match up the lines of one session, but not to
  // use it.
  EXPECT_THAT(text, HasSubstr(" SignOn student=s1 lesson=L1 attempt=1 session=" + sid.substr(0, 6) +
                              "... error=0 Successful "));
  EXPECT_THAT(text, HasSubstr(" GetParam student=s1 lesson=L1 attempt=1 session="));
  EXPECT_THAT(text, HasSubstr("[request without a version]"));
  EXPECT_THAT(text, HasSubstr(" (no command) session=none error=1 Invalid command "));
  EXPECT_THAT(text, Not(HasSubstr(sid)));
  EXPECT_THAT(text, Not(HasSubstr(kPassword)));
}

}  // namespace
}  // namespace qv::cmi
