// Shared by the qvcmi tests: a fresh database in a temporary directory, with
// students and lessons put in directly.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qvcmi/credentials.h"
#include "qvcmi/form.h"
#include "qvcmi/protocol.h"
#include "qvcmi/store.h"

namespace qv::cmi {

// Owns one directory for as long as the object lives. Copying is deleted because two copies would
// name the same directory, and the first to be destroyed would remove it under the other.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six trailing X characters in place with a unique suffix, so the
    // pattern has to be a writable string, and the X's have to stay at its end.
    std::string pattern = (std::filesystem::temp_directory_path() / "qvcmi-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload reports a failed removal here instead of throwing. An exception
    // leaving a destructor would end the whole test program.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Only joins the path and creates nothing. The name should be relative, since joining an
  // absolute one would replace the directory.
  std::string File(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

class CmiTest : public testing::Test {
 protected:
  // Tests and derived fixtures need store_, so this has to run before any helper below. A fatal
  // failure here makes GoogleTest skip the test body.
  void SetUp() override {
    std::string error;
    store_ = Store::Open(db_, Store::OpenMode::kCreate, &error);
    ASSERT_NE(store_, nullptr) << error;
  }

  void AddStudent(const std::string& id, const std::string& name,
                  std::optional<std::string> password = std::nullopt) {
    Student student{id, name, std::nullopt};
    if (password) student.password_hash = HashPassword(*password);
    // A fatal assertion returns from this helper only. The calling test is marked failed but goes
    // on to its next statement.
    ASSERT_EQ(store_->AddStudent(student), StoreStatus::kOk);
  }

  void AddLesson(const std::string& id, const std::string& course,
                 std::optional<int> mastery = std::nullopt, const std::string& param = "") {
    ASSERT_EQ(store_->AddLesson({id, course, mastery, param}), StoreStatus::kOk);
  }

  std::string Launch(const std::string& student, const std::string& lesson) {
    Session session;
    // EXPECT, not ASSERT, because ASSERT expands to a return without a value and so compiles only
    // in functions returning void. After a failure the test still goes on, with whatever id the
    // session holds.
    EXPECT_EQ(store_->OpenSession(student, lesson, &session), StoreStatus::kOk);
    return session.id;
  }

  // Hands over the path of the database, not store_, so requests and the helpers above meet only
  // in the file at db_.
  std::string Post(std::string_view body) { return HandleRequest(db_, body); }

  std::string SendPutParam(const std::string& sid, std::string_view data) {
    // The data is form-encoded because a raw & or = in it would be read as form syntax: "a=1&b=2"
    // would otherwise end the field at the &. The session id is put in as it is.
    return Post("command=PutParam&version=2.0&session_id=" + sid +
                "&AICC_Data=" + FormEncode(data));
  }
  std::string SendPutInteractions(const std::string& sid, std::string_view data) {
    return Post("command=PutInteractions&version=2.0&session_id=" + sid +
                "&AICC_Data=" + FormEncode(data));
  }
  std::string SendGetParam(const std::string& sid) {
    return Post("command=GetParam&version=2.0&session_id=" + sid);
  }

  CmiRecord Record(const std::string& student, const std::string& lesson) {
    CmiRecord record;
    EXPECT_EQ(store_->LoadRecord(student, lesson, &record), StoreStatus::kOk);
    return record;
  }

  // The order of these three matters. db_ is initialized from dir_, so dir_ has to be declared
  // first, and destruction runs in reverse: store_ goes before the directory holding its file is
  // removed.
  TempDir dir_;
  std::string db_ = dir_.File("cmi.db");
  std::unique_ptr<Store> store_;
};

// Student s1 in lesson L1, with the session of one launch (sid_).
class LaunchedCmiTest : public CmiTest {
 protected:
  // The base SetUp comes first because the helpers use store_. The student and the lesson are
  // added before the launch, which names both.
  void SetUp() override {
    CmiTest::SetUp();
    AddStudent("s1", "Ann Lee");
    AddLesson("L1", "C101");
    sid_ = Launch("s1", "L1");
  }

  std::string sid_;
};

// A database as qvcmi wrote it before times were kept in hundredths (schema version 1),
// with student s1, lesson L1 and its attempts 1 (closed, 90 s) and 2 (open, 754 s).
inline constexpr char kVersion1Schema[] = R"sql(
    PRAGMA journal_mode=WAL;
    CREATE TABLE students(id TEXT PRIMARY KEY, name TEXT NOT NULL, password_hash TEXT);
    CREATE TABLE lessons(id TEXT PRIMARY KEY, course TEXT NOT NULL, mastery_score INTEGER,
      param TEXT NOT NULL DEFAULT '');
    CREATE TABLE sessions(id TEXT PRIMARY KEY, student_id TEXT NOT NULL REFERENCES students(id),
      lesson_id TEXT NOT NULL REFERENCES lessons(id), attempt INTEGER NOT NULL,
      open INTEGER NOT NULL DEFAULT 1, lesson_status TEXT, score TEXT, time_seconds INTEGER,
      last_comments TEXT);
    CREATE TABLE progress(student_id TEXT NOT NULL, lesson_id TEXT NOT NULL,
      lesson_location TEXT, lesson_status TEXT, score TEXT, core_lesson TEXT,
      PRIMARY KEY(student_id, lesson_id));
    CREATE TABLE objectives(student_id TEXT NOT NULL, lesson_id TEXT NOT NULL,
      number INTEGER NOT NULL, j_id TEXT, j_status TEXT, j_score TEXT,
      PRIMARY KEY(student_id, lesson_id, number));
    CREATE TABLE comments(seq INTEGER PRIMARY KEY AUTOINCREMENT, student_id TEXT NOT NULL,
      lesson_id TEXT NOT NULL, session_id TEXT NOT NULL, text TEXT NOT NULL);
    CREATE TABLE interactions(seq INTEGER PRIMARY KEY AUTOINCREMENT,
      student_id TEXT NOT NULL, lesson_id TEXT NOT NULL, session_id TEXT NOT NULL,
      course_id TEXT, record_student_id TEXT, record_lesson_id TEXT, date TEXT, time TEXT,
      interaction_id TEXT, objective_id TEXT, type_interaction TEXT, correct_response TEXT,
      student_response TEXT, result TEXT, weighting TEXT, latency TEXT);
    CREATE TABLE interaction_custom(interaction_seq INTEGER NOT NULL REFERENCES interactions(seq),
      position INTEGER NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL,
      PRIMARY KEY(interaction_seq, position));
    CREATE TABLE settings(name TEXT PRIMARY KEY, value TEXT NOT NULL);
    INSERT INTO students VALUES('s1', 'Ann Lee', NULL);
    INSERT INTO lessons VALUES('L1', 'C101', NULL, '');
    INSERT INTO sessions(id, student_id, lesson_id, attempt, open, time_seconds)
      VALUES('a1', 's1', 'L1', 1, 0, 90), ('a2', 's1', 'L1', 2, 1, 754);
    PRAGMA user_version=1;
  )sql";

// Runs the whole script in one sqlite3_exec call, which stops at the first statement that fails.
// The tables are created without IF NOT EXISTS, so the path must not already hold them.
inline void WriteVersion1Database(const std::string& path) {
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &handle), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(handle, kVersion1Schema, nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(handle);
  // Closing the last connection lets SQLite move the write-ahead log into the main file, so the
  // code under test starts from a database nobody else has open.
  sqlite3_close(handle);
}

// Comparisons with this are exact to the byte, including the CR LF that ends each line.
inline constexpr char kOk[] = "error=0\r\nerror_text=Successful\r\nversion=2.0\r\n";

}  // namespace qv::cmi
