// The two backends of the CMI store answer the same calls alike: the LAN backend on a
// file of the Windows directory, the Web backend on the session's documents.
#include "store/cmi_store.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "store/file_set.h"
#include "store/session_state.h"
#include "store/session_testing.h"
#include "store/temp_windows_dir.h"

namespace qv {
namespace {

using testing_support::ReadBytes;
using testing_support::WriteBytes;

// Both backends start from this same text. Lines end in CRLF here, while a section read hands them
// back joined by a bare \r.
constexpr char kOutputText[] =
    "[Core]\r\nLesson_Status=incomplete\r\nScore=75\r\n"
    "[Comments]\r\n<1>first<e.1>\r\n<2>second<e.2>\r\n[Objectives_Status]\r\nJ_ID.1=obj\r\n";
// Interactions_File names the journal, and Journal() looks for the LAN records under that same
// name. Course_ID and Student_ID supply the two fields of the appended record.
constexpr char kInputText[] =
    "[Core]\r\nStudent_ID=S-9\r\n[Evaluation]\r\nCourse_ID=C-1\r\n"
    "Interactions_File=JOURNAL.DAT\r\n";

enum class Backend { kLan, kWeb };

class CmiStoreTest : public testing_support::TempWindowsDir,
                     public ::testing::WithParamInterface<Backend> {
 protected:
  void SetUp() override {
    TempWindowsDir::SetUp();
    if (GetParam() == Backend::kLan) {
      WriteBytes(PathOf("OUT.CBT"), kOutputText);
      WriteBytes(PathOf(kParamFileName), kInputText);
      UseLan();
    } else {
      UseWeb();
      SessionForTests().output_document = MemFromText(kOutputText);
      SessionForTests().input_document = MemFromText(kInputText);
    }
    // The Web run gets the same path although no file was written there, so that each test can
    // make identical calls on either backend.
    file_ = PathOf("OUT.CBT");
  }

  // Chosen from the test parameter and not from ActiveStore(), which gives the mode test something
  // independent to compare with.
  const CmiStore& Store() const { return GetParam() == Backend::kLan ? kLanStore : kWebStore; }

  std::string Journal() const {
    if (GetParam() == Backend::kLan) return ReadBytes(PathOf("JOURNAL.DAT"));
    return MemString(Session().interactions_document);
  }

  std::string file_;
};

// Addresses are compared, so the active store must be the very object. Only the Web run sees a
// change after the reset; the LAN run is on kLanStore before and after.
TEST_P(CmiStoreTest, TheSessionModeChoosesTheBackend) {
  EXPECT_EQ(&ActiveStore(), &Store());
  ResetSessionState();
  EXPECT_EQ(&ActiveStore(), &kLanStore) << "a session that ends leaves the LAN backend";
}

TEST_P(CmiStoreTest, ValuesReadAlike) {
  // Section and key match without regard to case: "core" and "SCORE" still find 75. A missing key
  // and a missing section both read as empty text.
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } rows[] = {{"Core", "Lesson_Status", "incomplete"},
              {"core", "SCORE", "75"},
              {"Core", "Missing", ""},
              {"Nowhere", "Score", ""},
              {"Objectives_Status", "J_ID.1", "obj"}};
  for (const auto& row : rows) {
    EXPECT_EQ(UniqueMem(Store().get(*Store().backend, file_.c_str(), row.section, row.key)).str(),
              row.value)
        << row.section << " " << row.key;
  }
  // The absent key sits in the middle to show that results keep the order of the keys: values[1]
  // is empty and values[2] still belongs to Lesson_Status.
  const ProfileKey keys[] = {{"Core", "Score"}, {"Core", "Missing"}, {"Core", "Lesson_Status"}};
  UniqueMem values[std::size(keys)];
  Store().get_several(*Store().backend, file_.c_str(), keys, std::size(keys), values);
  EXPECT_EQ(values[0].str(), "75");
  EXPECT_EQ(values[1].str(), "");
  EXPECT_EQ(values[2].str(), "incomplete");
}

TEST_P(CmiStoreTest, SectionsReadAlike) {
  // The CRLF between the two comments comes back as one \r, and the last line carries no ending.
  EXPECT_EQ(UniqueMem(ProfileGetSection(file_.c_str(), "Comments")).str(),
            "<1>first<e.1>\r<2>second<e.2>");
  EXPECT_EQ(UniqueMem(ProfileGetWholeSection(file_.c_str(), "Comments")).str(),
            "<1>first<e.1>\r<2>second<e.2>");
  EXPECT_EQ(UniqueMem(ProfileGetSection(file_.c_str(), "Absent")).str(), "");
}

TEST_P(CmiStoreTest, WritesReadBackAlike) {
  // The writes cover four cases: replacing a value (75 becomes 90), adding a key to an existing
  // section, replacing a whole section, and creating a section whose text "a=1" is then readable
  // by key.
  ProfileSet(file_.c_str(), "Core", "Score", "90");
  ProfileSet(file_.c_str(), "Core", "Time", "00:01:02");
  ProfileSetSection(file_.c_str(), "Comments", "<1>only<e.1>\r<2>two<e.2>");
  ProfileSetSection(file_.c_str(), "New_Section", "a=1");
  EXPECT_EQ(UniqueMem(ProfileGet(file_.c_str(), "Core", "Score")).str(), "90");
  EXPECT_EQ(UniqueMem(ProfileGet(file_.c_str(), "Core", "Time")).str(), "00:01:02");
  EXPECT_EQ(UniqueMem(ProfileGetWholeSection(file_.c_str(), "Comments")).str(),
            "<1>only<e.1>\r<2>two<e.2>");
  EXPECT_EQ(UniqueMem(ProfileGet(file_.c_str(), "New_Section", "a")).str(), "1");
  EXPECT_EQ(Session().last_error, 0);
}

// SetUp wrote OUT.CBT, so LAN does not call it new. For a path never written LAN answers true,
// while Web answers false.
TEST_P(CmiStoreTest, OnlyALanFileCanBeKnownNew) {
  EXPECT_FALSE(Store().is_new_file(*Store().backend, file_.c_str()));
  EXPECT_EQ(Store().is_new_file(*Store().backend, PathOf("ABSENT.CBT").c_str()),
            GetParam() == Backend::kLan);
}

TEST_P(CmiStoreTest, RecordsAppendAlike) {
  // The callback receives the values in the order the keys are listed, course then student, giving
  // "C-1,S-9". The heading appears once, though two records are appended.
  JournalRecord record{{"Evaluation", "Course_ID"}, {"Core", "Student_ID"}, "head\r\n", nullptr};
  record.line = [](std::string_view course, std::string_view student) {
    return std::string(course) + "," + std::string(student) + "\r\n";
  };
  StoreAppendRecord(record);
  StoreAppendRecord(record);
  EXPECT_EQ(Journal(), "head\r\nC-1,S-9\r\nC-1,S-9\r\n");
  EXPECT_EQ(Session().last_error, 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, CmiStoreTest, ::testing::Values(Backend::kLan, Backend::kWeb),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                           // The suffix replaces the numeric index in the test name, as in
                           // ValuesReadAlike/Web; googletest needs it to be unique for each
                           // parameter.
                           return std::string(info.param == Backend::kLan ? "Lan" : "Web");
                         });

}  // namespace
}  // namespace qv
