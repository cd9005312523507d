/*
 * Exercises the store both through its own calls and through the request helpers of the fixture,
 * then checks what ended up in the SQLite file. The upgrade tests fill a database, close the
 * store, turn the file back into an older schema with raw SQL, and reopen it so that Store::Open
 * has to migrate it. Other tests check session ids and attempt numbers, refused duplicate ids, and
 * the separation of students. The group tests write through the store but read through a second
 * connection, which sees committed data and nothing else.
 */
#include "qvcmi/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "qvcmi_fixture.h"

namespace qv::cmi {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;

// Returns the first column of the first row as text, or an empty string when the open, the prepare
// or the step fails. It opens its own connection, so changes that the store has not committed stay
// invisible to it.
std::string QueryText(const std::string& db, const char* sql) {
  sqlite3* handle = nullptr;
  std::string result;
  if (sqlite3_open(db.c_str(), &handle) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      // The column must not be NULL, because a string cannot be built from a null pointer; a query
      // that may yield NULL has to wrap it, as Stored does with COALESCE.
      result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  // SQLite usually hands out a handle even when the open fails, so the close runs on both paths.
  sqlite3_close(handle);
  return result;
}

using StoreTest = CmiTest;

// WAL mode is recorded in the database file, so a separate connection reports it too.
TEST_F(StoreTest, DatabaseIsInWalMode) { EXPECT_EQ(QueryText(db_, "PRAGMA journal_mode"), "wal"); }

TEST_F(StoreTest, ExistingModeNeedsTheFile) {
  std::string error;
  EXPECT_EQ(Store::Open(dir_.File("none.db"), Store::OpenMode::kExisting, &error), nullptr);
  EXPECT_THAT(error, HasSubstr("cannot open database"));
}

TEST_F(StoreTest, DatabaseOfAnotherSchemaVersionIsRefused) {
  // The store's connection is closed first, so that the version is changed behind its back and met
  // at the next open.
  store_.reset();
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &handle), SQLITE_OK);
  sqlite3_exec(handle, "PRAGMA user_version=7", nullptr, nullptr, nullptr);
  sqlite3_close(handle);
  std::string error;
  EXPECT_EQ(Store::Open(db_, Store::OpenMode::kExisting, &error), nullptr);
  // The message has to name the version found in the file, here the 7 written above.
  EXPECT_THAT(error, HasSubstr("schema version 7"));
}

// What version 4 added to version 3, taken away again.
constexpr char kDowngradeToVersion3[] = R"sql(
  DROP TABLE attempt_objectives; DROP INDEX interactions_by_session;
  DROP INDEX interactions_by_fingerprint; DROP INDEX comments_by_session;
  ALTER TABLE sessions DROP COLUMN lesson_location; ALTER TABLE sessions DROP COLUMN core_lesson;
  ALTER TABLE sessions DROP COLUMN lesson_exit; ALTER TABLE sessions DROP COLUMN failed_exchanges;
  ALTER TABLE progress DROP COLUMN lesson_exit;
  ALTER TABLE interactions DROP COLUMN fingerprint; ALTER TABLE interactions DROP COLUMN repeat_of;
  ALTER TABLE exchanges DROP COLUMN no_reply; ALTER TABLE exchanges DROP COLUMN failed;
  PRAGMA user_version=3;
)sql";

// A database of version 3 kept the lesson data and objectives once for a student in a
// lesson, the status whole, and marked neither failed exchanges nor repeated records:
// the upgrade gives the data to the latest attempt, reads the status apart, counts the
// failures and marks the repeats.
TEST_F(StoreTest, DatabaseOfOneRecordPerLessonIsUpgradedToDataPerAttempt) {
  AddStudent("s1", "Ann");
  AddLesson("L1", "C1");
  const std::string first = Launch("s1", "L1");
  // The two attempts get different statuses and scores, so data given to the wrong attempt would
  // show.
  ASSERT_EQ(SendPutParam(first, "[Core]\r\nLesson_Status=i\r\nScore=20"), kOk);
  const std::string second = Launch("s1", "L1");
  ASSERT_EQ(SendPutParam(second,
                         "[Core]\r\nScore=90\r\n[Core_Lesson]\r\npage=9\r\n"
                         "[Objectives_Status]\r\nJ_ID.1=O1\r\nJ_Status.1=p"),
            kOk);
  // The same record goes in twice: both rows are kept, so the interaction count is 2, one of them
  // is marked as a repeat, and the question report counts 2 - 1 = 1 answer.
  const std::string record = "\"interaction_id\",\"result\"\r\n\"Q1\",\"C\"";
  ASSERT_EQ(SendPutInteractions(second, record), kOk);
  ASSERT_EQ(SendPutInteractions(second, record), kOk);
  ExchangeEntry dropped;
  dropped.command = "PutInteractions";
  dropped.note = "behaviour drop: carried out, then the connection was closed without a reply";
  // The downgrade removes the columns no_reply and failed, so the upgrade has to recognise this
  // failure from what is left of the row.
  ASSERT_EQ(store_->LogExchange(second, dropped), StoreStatus::kOk);
  store_.reset();
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &handle), SQLITE_OK);
  // The script drops indexes before columns, since SQLite refuses to drop a column that an index
  // still uses. Dropping attempt_objectives loses the objectives per attempt, so O1 can come back
  // only from the data kept per lesson.
  ASSERT_EQ(sqlite3_exec(handle, kDowngradeToVersion3, nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(handle);
  // Version 3 kept the status as the lesson sent it.
  ASSERT_EQ(sqlite3_exec(handle,
                         "UPDATE sessions SET lesson_status = 'passed, logout' WHERE attempt = 2;"
                         "UPDATE progress SET lesson_status = 'passed, logout'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(handle);

  std::string error;
  store_ = Store::Open(db_, Store::OpenMode::kExisting, &error);
  ASSERT_NE(store_, nullptr) << error;
  EXPECT_EQ(QueryText(db_, "PRAGMA user_version"), "4");
  AttemptDetail latest;
  ASSERT_EQ(store_->LoadAttempt("s1", "L1", 2, &latest), StoreStatus::kOk);
  // The stored 'passed, logout' is split at the comma: the first part becomes the status, the
  // second the exit.
  EXPECT_EQ(latest.result.lesson_status, "passed");
  EXPECT_EQ(latest.result.lesson_exit, "logout");
  EXPECT_EQ(latest.core_lesson, "page=9");
  ASSERT_EQ(latest.objectives.size(), 1u);
  EXPECT_EQ(latest.objectives[0].id, "O1");
  EXPECT_EQ(latest.result.failed_exchanges, 1);
  EXPECT_EQ(latest.interaction_count, 2);
  EXPECT_EQ(latest.repeat_count, 1);
  AttemptDetail earlier;
  ASSERT_EQ(store_->LoadAttempt("s1", "L1", 1, &earlier), StoreStatus::kOk);
  EXPECT_EQ(earlier.result.lesson_status, "i");
  EXPECT_FALSE(earlier.core_lesson.has_value());
  EXPECT_TRUE(earlier.objectives.empty());
  // The progress row is a separate copy of the status, so the upgrade has to split it as well.
  EXPECT_EQ(Record("s1", "L1").lesson_status, "passed");
  // The lesson report counts the repeated record once.
  std::vector<QuestionResult> questions;
  int64_t total = 0;
  ASSERT_EQ(store_->ListQuestionResults("L1", 0, 10, &questions, &total), StoreStatus::kOk);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].answers, 1);
}

// A database written before times were kept in hundredths: its times are converted,
// and its open sessions stay open.
// A database of version 2: launches that show no use are no attempts, the others are
// used from their last activity; names typed in UTF-8 come into the lessons' code page.
TEST_F(StoreTest, DatabaseWithoutExchangeLogIsUpgraded) {
  AddStudent("s1", "Zo\xC3\xAB \xE6\x97\xA5");  // holds a character outside the code page
  AddStudent("s2", "Zo\xC3\xAB M\xC3\xBCller");
  AddLesson("L1", "C1");
  // Of the two launches, the first stores results and the second does nothing, so one attempt is
  // expected after the upgrade.
  const std::string used = Launch("s1", "L1");
  Launch("s1", "L1");
  ASSERT_EQ(store_->PutResults(used, {std::nullopt,
                                      std::string("passed"),
                                      std::string("80"),
                                      std::nullopt,
                                      std::nullopt,
                                      {},
                                      std::nullopt,
                                      std::nullopt}),
            StoreStatus::kOk);
  store_.reset();
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &handle), SQLITE_OK);
  // The file goes back in two steps, from 4 to 3 and then to 2, so the reopening has to bring it
  // through both sets of changes.
  ASSERT_EQ(sqlite3_exec(handle, kDowngradeToVersion3, nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(handle);
  const char* downgrade = R"sql(
    DROP TABLE exchanges; DROP TABLE behaviours; DROP TABLE command_counts;
    DROP INDEX interactions_by_lesson;
    ALTER TABLE sessions DROP COLUMN first_access; ALTER TABLE sessions DROP COLUMN last_access;
    ALTER TABLE sessions DROP COLUMN closed_by; ALTER TABLE sessions DROP COLUMN exchanges_dropped;
    PRAGMA user_version=2;
  )sql";
  ASSERT_EQ(sqlite3_exec(handle, downgrade, nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(handle);
  sqlite3_close(handle);

  std::string error;
  store_ = Store::Open(db_, Store::OpenMode::kExisting, &error);
  ASSERT_NE(store_, nullptr) << error;
  EXPECT_EQ(QueryText(db_, "PRAGMA user_version"), "4");
  CmiRecord record = Record("s1", "L1");
  ASSERT_EQ(record.attempts.size(), 1u);
  EXPECT_EQ(record.attempts[0].score, "80");
  EXPECT_TRUE(record.attempts[0].first_access.has_value());
  EXPECT_EQ(record.student.name, "Zo\xC3\xAB \xE6\x97\xA5");  // left as it was
  // Two UTF-8 bytes become one: C3 AB turns into EB and C3 BC into FC. The name of s1 is left
  // whole, not half converted, because one of its characters has no counterpart.
  EXPECT_EQ(Record("s2", "L1").student.name, "Zo\xEB M\xFCller");
  // The exchanges table was dropped above, so this succeeds only if the upgrade created it again.
  ExchangeEntry entry;
  entry.command = "GetParam";
  EXPECT_EQ(store_->LogExchange(used, entry), StoreStatus::kOk);
}

TEST_F(StoreTest, DatabaseOfWholeSecondsIsUpgraded) {
  store_.reset();
  // The fixture has already made a current database at this path; it has to go before the old one
  // is written there.
  std::filesystem::remove(db_);
  WriteVersion1Database(db_);

  std::string error;
  store_ = Store::Open(db_, Store::OpenMode::kExisting, &error);
  ASSERT_NE(store_, nullptr) << error;
  EXPECT_EQ(QueryText(db_, "PRAGMA user_version"), "4");
  CmiRecord record = Record("s1", "L1");
  ASSERT_EQ(record.attempts.size(), 2u);
  // Times are multiplied by 100: 90 seconds become 9000, and 754 seconds become 75400.
  EXPECT_EQ(record.attempts[0].time, 9000);
  EXPECT_FALSE(record.attempts[0].open);
  EXPECT_EQ(record.attempts[1].time, 75400);
  EXPECT_TRUE(record.attempts[1].open);
  // The total equals the second attempt's time, not the sum of both, which would be 84400.
  EXPECT_EQ(record.total_time, 75400);
  Session session;
  EXPECT_EQ(store_->FindOpenSession("a2", &session), StoreStatus::kOk);
}

TEST_F(StoreTest, SessionsGetFreshRandomIdsAndCountAttempts) {
  AddStudent("s1", "Ann Lee");
  AddLesson("L1", "C101");
  AddLesson("L2", "C101");
  std::set<std::string> ids;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    Session session;
    ASSERT_EQ(store_->OpenSession("s1", "L1", &session), StoreStatus::kOk);
    EXPECT_THAT(session.id, MatchesRegex("[0-9a-f]{32}"));
    EXPECT_EQ(session.attempt, attempt);
    ids.insert(session.id);
  }
  // A set drops duplicates, so five entries mean five different ids.
  EXPECT_EQ(ids.size(), 5u);
  Session other;
  ASSERT_EQ(store_->OpenSession("s1", "L2", &other), StoreStatus::kOk);
  // Attempts are numbered per student and lesson, so L2 starts at 1 again after five launches of
  // L1.
  EXPECT_EQ(other.attempt, 1);
  EXPECT_EQ(store_->OpenSession("s9", "L1", &other), StoreStatus::kNotFound);
  EXPECT_EQ(store_->OpenSession("s1", "L9", &other), StoreStatus::kNotFound);
}

TEST_F(StoreTest, IdsAreNotReused) {
  AddStudent("s1", "Ann Lee");
  AddLesson("L1", "C101");
  EXPECT_EQ(store_->AddStudent({"s1", "Other", std::nullopt}), StoreStatus::kExists);
  EXPECT_EQ(store_->AddLesson({"L1", "C9", std::nullopt, ""}), StoreStatus::kExists);
  Student student;
  ASSERT_EQ(store_->FindStudent("s1", &student), StoreStatus::kOk);
  // The refused second add must leave the first student's row untouched.
  EXPECT_EQ(student.name, "Ann Lee");
}

TEST_F(StoreTest, ResultsOfOneStudentStayWithThatStudent) {
  AddStudent("s1", "Ann Lee");
  AddStudent("s2", "Bob");
  AddLesson("L1", "C101");
  std::string first = Launch("s1", "L1");
  std::string second = Launch("s2", "L1");
  ResultUpdate update;
  update.score = "10";
  update.comments = std::vector<std::string>{"<1>a<e.1>"};
  ASSERT_EQ(store_->PutResults(first, update), StoreStatus::kOk);
  // The update still holds the comment, so both students send the same one; a count of 2 below
  // would mean that comments were mixed.
  update.score = "20";
  ASSERT_EQ(store_->PutResults(second, update), StoreStatus::kOk);
  EXPECT_EQ(Record("s1", "L1").score, "10");
  EXPECT_EQ(Record("s2", "L1").score, "20");
  EXPECT_EQ(Record("s1", "L1").comments.size(), 1u);
  EXPECT_EQ(Record("s2", "L1").comments.size(), 1u);
}

// A group of requests (the writer's): each request all or nothing on its own, none of
// them visible to another connection, nor kept, before the group's commit.
class StoreGroupTest : public CmiTest {
 protected:
  // Launches one session per student before any group begins, so sessions_[0] belongs to s1,
  // sessions_[1] to s2 and sessions_[2] to s3.
  void SetUp() override {
    CmiTest::SetUp();
    AddLesson("L1", "C101");
    for (const char* student : {"s1", "s2", "s3"}) {
      AddStudent(student, "S");
      sessions_.push_back(Launch(student, "L1"));
    }
  }
  // One request of the group: its results, kept or taken back.
  void Request(size_t session, const char* score, bool keep) {
    // BeginWrite is paired with CommitWrite or AbandonWrite whether or not a group is open; inside
    // a group, CommitWrite keeps the request but leaves it uncommitted until CommitGroup.
    ASSERT_EQ(store_->BeginWrite(), StoreStatus::kOk);
    ResultUpdate update;
    update.score = score;
    ASSERT_EQ(store_->PutResults(sessions_[session], update), StoreStatus::kOk);
    if (keep) {
      ASSERT_EQ(store_->CommitWrite(), StoreStatus::kOk);
    } else {
      store_->AbandonWrite();
    }
  }
  // Lists the committed scores in order of student, such as "s1=10 s3=30". Without rows
  // group_concat gives NULL, which COALESCE turns into an empty string.
  std::string Stored() {
    return QueryText(db_,
                     "SELECT COALESCE(group_concat(student_id || '=' || score, ' '), '') FROM "
                     "(SELECT * FROM progress ORDER BY student_id)");
  }
  std::vector<std::string> sessions_;
};

TEST_F(StoreGroupTest, StoresTheRequestsKeptOnlyWhenCommitted) {
  ASSERT_EQ(store_->BeginGroup(), StoreStatus::kOk);
  Request(0, "10", true);
  // Abandoning the middle request must take back its own score and nothing of the requests before
  // and after it.
  Request(1, "20", false);
  Request(2, "30", true);
  EXPECT_EQ(Stored(), "");
  ASSERT_EQ(store_->CommitGroup(), StoreStatus::kOk);
  EXPECT_EQ(Stored(), "s1=10 s3=30");
  // After the group, a request commits on its own again.
  Request(1, "25", true);
  EXPECT_EQ(Stored(), "s1=10 s2=25 s3=30");
}

TEST_F(StoreGroupTest, KeepsNothingOfAGroupNeverCommitted) {
  ASSERT_EQ(store_->BeginGroup(), StoreStatus::kOk);
  Request(0, "10", true);
  // Destroying the store with the group still open discards the request, although its own
  // CommitWrite succeeded.
  store_.reset();
  EXPECT_EQ(Stored(), "");
}

}  // namespace
}  // namespace qv::cmi
