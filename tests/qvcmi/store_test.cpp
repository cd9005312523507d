#include "qvcmi/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <string>

#include "qvcmi_fixture.h"

namespace qv::cmi {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;

std::string QueryText(const std::string& db, const char* sql) {
  sqlite3* handle = nullptr;
  std::string result;
  if (sqlite3_open(db.c_str(), &handle) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(handle);
  return result;
}

using StoreTest = CmiTest;

TEST_F(StoreTest, DatabaseIsInWalMode) { EXPECT_EQ(QueryText(db_, "PRAGMA journal_mode"), "wal"); }

TEST_F(StoreTest, ExistingModeNeedsTheFile) {
  std::string error;
  EXPECT_EQ(Store::Open(dir_.File("none.db"), Store::OpenMode::kExisting, &error), nullptr);
  EXPECT_THAT(error, HasSubstr("cannot open database"));
}

TEST_F(StoreTest, DatabaseOfAnotherSchemaVersionIsRefused) {
  store_.reset();
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &handle), SQLITE_OK);
  sqlite3_exec(handle, "PRAGMA user_version=7", nullptr, nullptr, nullptr);
  sqlite3_close(handle);
  std::string error;
  EXPECT_EQ(Store::Open(db_, Store::OpenMode::kExisting, &error), nullptr);
  EXPECT_THAT(error, HasSubstr("schema version 7"));
}

// A database written before times were kept in hundredths: its times are converted,
// and its open sessions stay open.
// A database of version 2: launches that show no use are no attempts, the others are
// used from their last activity; names typed in UTF-8 come into the lessons' code page.
TEST_F(StoreTest, DatabaseWithoutExchangeLogIsUpgraded) {
  AddStudent("s1", "Zo\xC3\xAB \xE6\x97\xA5");  // holds a character outside the code page
  AddStudent("s2", "Zo\xC3\xAB M\xC3\xBCller");
  AddLesson("L1", "C1");
  const std::string used = Launch("s1", "L1");
  Launch("s1", "L1");
  ASSERT_EQ(store_->PutResults(used, {std::nullopt,
                                      std::string("passed"),
                                      std::string("80"),
                                      std::nullopt,
                                      std::nullopt,
                                      {},
                                      std::nullopt}),
            StoreStatus::kOk);
  store_.reset();
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &handle), SQLITE_OK);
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
  EXPECT_EQ(QueryText(db_, "PRAGMA user_version"), "3");
  CmiRecord record = Record("s1", "L1");
  ASSERT_EQ(record.attempts.size(), 1u);
  EXPECT_EQ(record.attempts[0].score, "80");
  EXPECT_TRUE(record.attempts[0].first_access.has_value());
  EXPECT_EQ(record.student.name, "Zo\xC3\xAB \xE6\x97\xA5");  // left as it was
  EXPECT_EQ(Record("s2", "L1").student.name, "Zo\xEB M\xFCller");
  ExchangeEntry entry;
  entry.command = "GetParam";
  EXPECT_EQ(store_->LogExchange(used, entry), StoreStatus::kOk);
}

TEST_F(StoreTest, DatabaseOfWholeSecondsIsUpgraded) {
  store_.reset();
  std::filesystem::remove(db_);
  WriteVersion1Database(db_);

  std::string error;
  store_ = Store::Open(db_, Store::OpenMode::kExisting, &error);
  ASSERT_NE(store_, nullptr) << error;
  EXPECT_EQ(QueryText(db_, "PRAGMA user_version"), "3");
  CmiRecord record = Record("s1", "L1");
  ASSERT_EQ(record.attempts.size(), 2u);
  EXPECT_EQ(record.attempts[0].time, 9000);
  EXPECT_FALSE(record.attempts[0].open);
  EXPECT_EQ(record.attempts[1].time, 75400);
  EXPECT_TRUE(record.attempts[1].open);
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
  EXPECT_EQ(ids.size(), 5u);
  Session other;
  ASSERT_EQ(store_->OpenSession("s1", "L2", &other), StoreStatus::kOk);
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
  update.score = "20";
  ASSERT_EQ(store_->PutResults(second, update), StoreStatus::kOk);
  EXPECT_EQ(Record("s1", "L1").score, "10");
  EXPECT_EQ(Record("s2", "L1").score, "20");
  EXPECT_EQ(Record("s1", "L1").comments.size(), 1u);
  EXPECT_EQ(Record("s2", "L1").comments.size(), 1u);
}

}  // namespace
}  // namespace qv::cmi
