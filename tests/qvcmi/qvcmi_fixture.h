// Shared by the qvcmi tests: a fresh database in a temporary directory, with
// students and lessons put in directly.
#pragma once

#include <gtest/gtest.h>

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

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six trailing X characters in place, so the pattern has to be a
    // writable string and not a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "qvcmi-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    // Passing an error_code keeps remove_all from throwing out of the destructor, so a failed
    // removal is ignored and does not end the test program.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // Two copies would each remove the same directory, the first while the other still used it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

class CmiTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    store_ = Store::Open(db_, Store::OpenMode::kCreate, &error);
    ASSERT_NE(store_, nullptr) << error;
  }

  void AddStudent(const std::string& id, const std::string& name,
                  std::optional<std::string> password = std::nullopt) {
    Student student{id, name, std::nullopt};
    if (password) student.password_hash = HashPassword(*password);
    ASSERT_EQ(store_->AddStudent(student), StoreStatus::kOk);
  }

  void AddLesson(const std::string& id, const std::string& course,
                 std::optional<int> mastery = std::nullopt, const std::string& param = "") {
    ASSERT_EQ(store_->AddLesson({id, course, mastery, param}), StoreStatus::kOk);
  }

  std::string Launch(const std::string& student, const std::string& lesson) {
    Session session;
    // EXPECT and not ASSERT, because ASSERT_EQ returns without a value and so compiles only in
    // void functions.
    EXPECT_EQ(store_->OpenSession(student, lesson, &session), StoreStatus::kOk);
    return session.id;
  }

  // The request is given the path of the database and not store_; what it writes is then read
  // through store_, by Record for example.
  std::string Post(std::string_view body) { return HandleRequest(db_, body); }

  std::string SendPutParam(const std::string& sid, std::string_view data) {
    // Encoding keeps any & or = inside the data from being read as the start of another form
    // field.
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

  TempDir dir_;
  // Declaration order matters: db_ is built from dir_, and destruction in reverse closes store_
  // before the directory is removed.
  std::string db_ = dir_.File("cmi.db");
  std::unique_ptr<Store> store_;
};

inline constexpr char kOk[] = "error=0\r\nerror_text=Successful\r\nversion=2.0\r\n";

}  // namespace qv::cmi
