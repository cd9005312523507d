// The interactions journal: custom data, the exact header and record lines, the Lan
// file that is only ever created once and appended to, and the Web document that is
// renewed after each send.
#include "lesson/interactions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "lesson_fixture.h"
#include "platform/platform.h"
#include "store/session_testing.h"
#include "support/full_disk.h"

namespace qv {
namespace {

struct PairsCase {
  const char* name;
  const char* custom_data;
  std::vector<std::pair<std::string, std::string>> want;
};

const PairsCase kPairs[] = {
    {"one_pair", "score=5", {{"score", "5"}}},
    {"pairs_on_lines", "a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
    {"line_feeds_alone", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
    {"no_separator", "abc", {}},
    {"empty", "", {}},
    {"empty_value_vanishes_in_the_cut", "a=\r\nb=2", {{"a", "b"}}},
    {"run_of_separators_is_one_cut", "a==\r\n=1", {{"a", "1"}}},
    {"leading_separator_gives_empty_name", "=x", {{"", "x"}}},
    {"final_name_without_value_dropped", "a=1\r\nb", {{"a", "1"}}},
    {"blanks_kept", " a = 1 ", {{" a ", " 1 "}}},
    {"quotes_and_commas_kept", "n\"x=v,1", {{"n\"x", "v,1"}}},
};

class CustomPairsTest : public testing::TestWithParam<PairsCase> {};
TEST_P(CustomPairsTest, CutsAndPairs) {
  std::vector<std::pair<std::string, std::string>> got;
  for (const CustomPair& pair : CustomPairs(GetParam().custom_data)) {
    got.emplace_back(pair.name, pair.value);
  }
  EXPECT_EQ(got, GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(All, CustomPairsTest, testing::ValuesIn(kPairs),
                         [](const auto& info) { return std::string(info.param.name); });

// At most 100 tokens are taken: 51 pairs give 50, and the text after the 100th token
// is not read.
TEST(CustomPairsLimitTest, TakesAtMostOneHundredTokens) {
  std::string text;
  for (int i = 0; i < 51; ++i) {
    text += std::string("n") + std::to_string(i) + "=v" + std::to_string(i) + "\r\n";
  }
  const std::vector<CustomPair> pairs = CustomPairs(text);
  ASSERT_EQ(pairs.size(), 50u);
  EXPECT_EQ(pairs.back().name, "n49");
  EXPECT_EQ(pairs.back().value, "v49");
  // A leading separator makes the empty first token one of the hundred.
  EXPECT_EQ(CustomPairs("=" + text).size(), 50u);
  EXPECT_EQ(CustomPairs("=" + text).back().name, "v48");
}

constexpr char kHeader[] =
    "\"course_id\",\"student_id\",\"lesson_id\",\"date\",\"time\",\"interaction_id\","
    "\"objective_id\",\"type_interaction\",\"correct_response\",\"student_response\","
    "\"result\",\"weighting\",\"latency\"";
constexpr char kRecordQ1[] =
    "\"C101\",\"S7\",\"\",\"12/05/98\",\"10:15:00\",\"Q1\",\"OBJ1\",\"C\",\"a\",\"b\",\"W\","
    "\"1\",\"00:00:05\"";

Args TenFields(const char* interaction_id = "Q1", const char* student_response = "b") {
  return {T("12/05/98"), T("10:15:00"), T(interaction_id),   T("OBJ1"),
          T("C"),        T("a"),        T(student_response), T("W"),
          T("1"),        T("00:00:05")};
}

Args WithCustom(Args fields, const char* custom) {
  fields.push_back(T(custom));
  return fields;
}

// One journal, both modes: its exact bytes after each kind of record.
struct JournalCase {
  const char* name;
  std::vector<Args> calls;  // ten fields: QVAddInteraction; eleven: QVAddInteractionEx
  std::string want;
};

const std::string kH = kHeader;
const std::string kR = kRecordQ1;

const JournalCase kJournals[] = {
    {"first_record_with_header", {TenFields()}, kH + "\r\n" + kR + "\r\n"},
    {"second_record_without_header",
     {TenFields(), TenFields("Q2")},
     kH + "\r\n" + kR + "\r\n" +
         "\"C101\",\"S7\",\"\",\"12/05/98\",\"10:15:00\",\"Q2\",\"OBJ1\",\"C\",\"a\",\"b\","
         "\"W\",\"1\",\"00:00:05\"\r\n"},
    {"ex_with_empty_custom_data_is_plain",
     {WithCustom(TenFields(), "")},
     kH + "\r\n" + kR + "\r\n"},
    {"custom_column",
     {WithCustom(TenFields(), "score=5")},
     kH + ",\"score\"\r\n" + kR + ",\"5\"\r\n"},
    {"custom_columns_on_lines",
     {WithCustom(TenFields(), "a=1\r\nb=2\r\n")},
     kH + ",\"a\",\"b\"\r\n" + kR + ",\"1\",\"2\"\r\n"},
    {"custom_without_separator_adds_nothing",
     {WithCustom(TenFields(), "abc")},
     kH + "\r\n" + kR + "\r\n"},
    {"custom_empty_value_vanishes",
     {WithCustom(TenFields(), "a=\r\nb=2")},
     kH + ",\"a\"\r\n" + kR + ",\"b\"\r\n"},
    {"custom_final_name_dropped",
     {WithCustom(TenFields(), "a=1\r\nb")},
     kH + ",\"a\"\r\n" + kR + ",\"1\"\r\n"},
    {"header_names_of_the_first_record_only",
     {WithCustom(TenFields(), "a=1"), WithCustom(TenFields(), "x=8\r\ny=9"), TenFields()},
     kH + ",\"a\"\r\n" + kR + ",\"1\"\r\n" + kR + ",\"8\",\"9\"\r\n" + kR + "\r\n"},
    {"quotes_and_commas_unchanged",
     {TenFields("Q1", "say \"hi\", twice")},
     kH + "\r\n" +
         "\"C101\",\"S7\",\"\",\"12/05/98\",\"10:15:00\",\"Q1\",\"OBJ1\",\"C\",\"a\","
         "\"say \"hi\", twice\",\"W\",\"1\",\"00:00:05\"\r\n"},
};

class JournalTest : public LessonTest,
                    public testing::WithParamInterface<std::tuple<JournalCase, LaunchMode>> {};

TEST_P(JournalTest, WritesExactLines) {
  const auto& [c, mode] = GetParam();
  Launch(mode, "Student_ID=S7\r\n", "Course_ID=C101\r\n");
  for (const Args& args : c.calls) {
    Run(args.size() == 10 ? fn::kQVAddInteraction : fn::kQVAddInteractionEx, args);
  }
  EXPECT_EQ(Journal(mode), c.want);
  EXPECT_TRUE(host_.message_boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(All, JournalTest,
                         testing::Combine(testing::ValuesIn(kJournals),
                                          testing::Values(LaunchMode::kLan, LaunchMode::kWeb)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  ModeName(std::get<1>(info.param));
                         });

// A journal that is already there is appended to, never replaced: also when it cannot
// be read, and when it holds records of an earlier lesson.
TEST_F(LessonTest, LanJournalThatExistsIsOnlyAppendedTo) {
  LaunchLan("Student_ID=S7\r\n", "Course_ID=C101\r\n");
  const std::string earlier = std::string(kHeader) + "\r\n\"old\"\r\n";
  WriteFile(JournalPath(), earlier);
  ASSERT_EQ(chmod(JournalPath().c_str(), 0200), 0);  // Writable, not readable.
  Run(fn::kQVAddInteraction, TenFields());
  ASSERT_EQ(chmod(JournalPath().c_str(), 0600), 0);
  EXPECT_EQ(ReadFile(JournalPath()), earlier + kRecordQ1 + "\r\n");
}

// A journal that cannot be opened for writing loses the record; what it held stays.
TEST_F(LessonTest, LanJournalThatCannotBeOpenedLosesOnlyTheRecord) {
  LaunchLan("Student_ID=S7\r\n", "Course_ID=C101\r\n");
  std::filesystem::create_directory(JournalPath());
  std::filesystem::create_directory(JournalPath() + "/kept");
  Run(fn::kQVAddInteraction, TenFields());
  EXPECT_TRUE(std::filesystem::is_directory(JournalPath() + "/kept"));
}

// An input that names no journal: the record goes nowhere and no file appears.
TEST_F(LessonTest, LanWithoutJournalNameWritesNothing) {
  LaunchLanRaw("[Core]\r\nStudent_ID=S7\r\n");
  Run(fn::kQVAddInteraction, TenFields());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            1);
}

// A record the disk cannot take whole is not left half written in a new journal.
TEST_F(LessonTest, LanJournalOnFullDiskIsNotCreatedHalfWritten) {
  LaunchLan("Student_ID=S7\r\n", "Course_ID=C101\r\n");
  {
    const test_support::ScopedFullDisk full(20);
    Run(fn::kQVAddInteraction, TenFields());
  }
  EXPECT_FALSE(Exists(JournalPath()));
  Run(fn::kQVAddInteraction, TenFields());
  EXPECT_EQ(ReadFile(JournalPath()), std::string(kHeader) + "\r\n" + kRecordQ1 + "\r\n");
}

// A journal named without a directory lies in the Windows directory, beside the output
// file that the profile functions put there under a bare name.
TEST_F(LessonTest, LanBareJournalNameIsInWindowsDirectory) {
  LaunchLanRaw(
      "[Core]\r\nStudent_ID=S7\r\n[Evaluation]\r\nCourse_ID=C101\r\n"
      "Interactions_File=bare.csv\r\n");
  Run(fn::kQVAddInteraction, TenFields());
  EXPECT_EQ(ReadFile(PathOf("bare.csv")), std::string(kHeader) + "\r\n" + kRecordQ1 + "\r\n");
  EXPECT_FALSE(Exists("bare.csv"));
}

// After QVReadComplete the journal is still found through the remembered name; course
// and student are gone with PARAM.CMI.
TEST_F(LessonTest, LanJournalAfterReadComplete) {
  LaunchLan("Student_ID=S7\r\n", "Course_ID=C101\r\n");
  Run(fn::kQVAddInteraction, TenFields());
  Run(fn::kQVReadComplete);
  ASSERT_FALSE(Exists(PathOf("PARAM.CMI")));
  Run(fn::kQVAddInteraction, TenFields("Q2"));
  EXPECT_EQ(ReadFile(JournalPath()),
            std::string(kHeader) + "\r\n" + kRecordQ1 + "\r\n" +
                "\"\",\"\",\"\",\"12/05/98\",\"10:15:00\",\"Q2\",\"OBJ1\",\"C\",\"a\",\"b\","
                "\"W\",\"1\",\"00:00:05\"\r\n");
}

// Web mode: the document goes with the flush and is dropped; the next record starts a
// new one with a header of its own, whose custom names are that record's.
TEST_F(LessonTest, WebJournalRenewedAfterFlush) {
  LaunchWeb("[Core]\r\nStudent_ID=S7\r\n[Evaluation]\r\nCourse_ID=C101\r\n");
  Run(fn::kQVAddInteractionEx, WithCustom(TenFields(), "a=1"));
  Run(fn::kQVAddInteraction, TenFields());
  AcceptPosts(2);
  ASSERT_EQ(Integer(fn::kQVFlush), 1);
  EXPECT_EQ(Session().interactions_document, nullptr);
  Run(fn::kQVAddInteractionEx, WithCustom(TenFields(), "z=9"));
  EXPECT_EQ(Journal(LaunchMode::kWeb),
            std::string(kHeader) + ",\"z\"\r\n" + kRecordQ1 + ",\"9\"\r\n");
  AcceptPosts(2);
  ASSERT_EQ(Integer(fn::kQVFlush), 1);
  EXPECT_EQ(Sent("PutInteractions"),
            (std::vector<std::string>{
                std::string(kHeader) + ",\"a\"\r\n" + kRecordQ1 + ",\"1\"\r\n" + kRecordQ1 + "\r\n",
                std::string(kHeader) + ",\"z\"\r\n" + kRecordQ1 + ",\"9\"\r\n"}));
}

// Whatever allocation fails while a record is added, the Web document holds the
// records before it, or those and the whole new record: never a part of one.
TEST_F(LessonTest, WebRecordIsAddedWholeOrNotAtAll) {
  LaunchWeb("[Core]\r\nStudent_ID=S7\r\n[Evaluation]\r\nCourse_ID=C101\r\n");
  Run(fn::kQVAddInteraction, TenFields());
  const std::string before = Journal(LaunchMode::kWeb);
  for (int64_t k = 1;; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    alloc_test::Reset();
    alloc_test::FailAllocation(k);
    Run(fn::kQVAddInteraction, TenFields());
    const int64_t made = alloc_test::AllocationCount();
    alloc_test::Reset();
    const std::string after = Journal(LaunchMode::kWeb);
    EXPECT_TRUE(after == before || after == before + kRecordQ1 + "\r\n") << after;
    MemFree(Session().interactions_document);
    SessionForTests().interactions_document = MemFromText(before);
    if (made < k) break;
  }
}

}  // namespace
}  // namespace qv
