/*
 * Checks how interaction records are read from quoted, comma-separated text, first one line cut
 * into fields and then whole texts with a header. The header decides where a value goes: standard
 * columns fill fixed places in fields, and other columns become name and value pairs in custom.
 * Refused texts stand in a table with the exact message each must give.
 */
#include "qvcmi/interactions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv::cmi {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

// The thirteen standard columns, in the order of the places in fields: interaction_id is 5,
// student_response 9, result 10 and latency 12. There is no line break at the end, so that a test
// can append custom columns.
constexpr char kHeader[] =
    "\"course_id\",\"student_id\",\"lesson_id\",\"date\",\"time\",\"interaction_id\","
    "\"objective_id\",\"type_interaction\",\"correct_response\",\"student_response\","
    "\"result\",\"weighting\",\"latency\"";

struct SplitCase {
  const char* name;
  const char* line;
  // No value means that the line is refused, which differs from a list of empty fields.
  std::optional<std::vector<std::string>> want;
};
// Inner quotes are not doubled, so what follows a quote decides whether it closes the field. In
// "a",7 the comma and the 7 close it, while a comma and a blank, as in "say ", hi", leave it open.
// A comma at the end of an unquoted line adds an empty last field.
const SplitCase kSplits[] = {
    {"quoted", "\"a\",\"b\"", std::vector<std::string>{"a", "b"}},
    {"unescaped_quotes_inside", "\"say \"hi\"\",\"x\"",
     std::vector<std::string>{"say \"hi\"", "x"}},
    {"comma_inside", "\"a,b\",\"c\"", std::vector<std::string>{"a,b", "c"}},
    {"unquoted", "1,two,", std::vector<std::string>{"1", "two", ""}},
    {"empty_quoted", "\"\",\"\"", std::vector<std::string>{"", ""}},
    {"mixed", "\"a\",7", std::vector<std::string>{"a", "7"}},
    {"unterminated", "\"a\",\"b", std::nullopt},
    // The plug-in writes a value holding '", ' unchanged between its quotes.
    {"quote_comma_blank_inside", "\"a\",\"say \", hi\",\"c\"",
     std::vector<std::string>{"a", "say \", hi", "c"}},
    {"quote_comma_blank_last", "\"a\",\"x\", y\"", std::vector<std::string>{"a", "x\", y"}},
};
class SplitInteractionLineTest : public testing::TestWithParam<SplitCase> {};
TEST_P(SplitInteractionLineTest, Splits) {
  EXPECT_EQ(SplitInteractionLine(GetParam().line), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(All, SplitInteractionLineTest, testing::ValuesIn(kSplits),
                         [](const auto& info) { return std::string(info.param.name); });

// Records as the lesson side writes them: the header names the custom columns of the
// record that created the journal; later records carry their own custom values.
TEST(ParseInteractionsTest, ReadsRecordsWithTheirCustomColumns) {
  std::string text = std::string(kHeader) + ",\"score\"\r\n" +
                     "\"C101\",\"S7\",\"\",\"12/05/98\",\"10:15:00\",\"Q1\",\"OBJ1\",\"C\",\"a\","
                     "\"say \"hi\"\",\"W\",\"1\",\"00:00:05\",\"5\"\r\n"
                     "\r\n"
                     "\"C101\",\"S7\",\"\",\"12/05/98\",\"10:16:00\",\"Q2\",\"OBJ1\",\"C\",\"a\","
                     "\"b\",\"C\",\"1\",\"00:00:09\",\"6\",\"7\"\r\n";
  std::string error;
  auto records = ParseInteractions(text, &error);
  ASSERT_TRUE(records.has_value()) << error;
  // The empty line between the records yields no record.
  ASSERT_EQ(records->size(), 2u);
  EXPECT_THAT((*records)[0].fields,
              ElementsAre("C101", "S7", "", "12/05/98", "10:15:00", "Q1", "OBJ1", "C", "a",
                          "say \"hi\"", "W", "1", "00:00:05"));
  EXPECT_THAT((*records)[0].custom, ElementsAre(Pair("score", "5")));
  EXPECT_EQ((*records)[1].fields[5], "Q2");
  // This record has 15 values for 14 header columns; the surplus 7 is kept under an empty name
  // instead of being refused.
  EXPECT_THAT((*records)[1].custom, ElementsAre(Pair("score", "6"), Pair("", "7")));
}

TEST(ParseInteractionsTest, ColumnsAreFoundByNameInAnyOrder) {
  std::string error;
  auto records =
      ParseInteractions("\"Interaction_ID\",\"Result\",\"result\"\n\"Q9\",\"C\",\"x\"\n", &error);
  ASSERT_TRUE(records.has_value()) << error;
  ASSERT_EQ(records->size(), 1u);
  // Interaction_ID comes first in this header and in other case, yet its value lands in place 5.
  EXPECT_EQ((*records)[0].fields[5], "Q9");
  EXPECT_EQ((*records)[0].fields[10], "C");
  // A standard column that the header leaves out reads as an empty string.
  EXPECT_EQ((*records)[0].fields[0], "");
  // A standard name given twice is a custom column the second time.
  EXPECT_THAT((*records)[0].custom, ElementsAre(Pair("result", "x")));
}

TEST(ParseInteractionsTest, HeaderAloneHoldsNoRecord) {
  std::string error;
  auto records = ParseInteractions(std::string(kHeader) + "\r\n", &error);
  ASSERT_TRUE(records.has_value()) << error;
  // No records is a valid result here, whereas a text without a header line is an error.
  EXPECT_THAT(*records, IsEmpty());
}

struct BadCase {
  const char* name;
  // Owned, because some cases are put together from kHeader at run time.
  std::string text;
  const char* error;
};
const BadCase kBad[] = {
    {"empty", "", "no header line"},
    {"blank_only", "\r\n  \r\n", "no header line"},
    {"header_without_standard_column", "\"a\",\"b\"\r\n",
     "line 1: header names no interaction column"},
    {"empty_column_name", "\"date\",\"\"\r\n", "line 1: empty column name in the header"},
    {"short_record", std::string(kHeader) + "\r\n\"C101\",\"S7\"\r\n",
     "line 2: record has fewer fields than the header"},
    {"unterminated_field", std::string(kHeader) + "\r\n\"C101\r\n",
     "line 2: unterminated quoted field"},
};
class BadInteractionsTest : public testing::TestWithParam<BadCase> {};
TEST_P(BadInteractionsTest, IsRefusedWithItsReason) {
  std::string error;
  EXPECT_FALSE(ParseInteractions(GetParam().text, &error).has_value());
  EXPECT_EQ(error, GetParam().error);
}
INSTANTIATE_TEST_SUITE_P(All, BadInteractionsTest, testing::ValuesIn(kBad),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::cmi
