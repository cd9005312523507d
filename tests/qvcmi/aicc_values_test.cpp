/*
 * Checks, row by row, how AICC time texts become counts of hundredths of a second, how such counts
 * are written back, and how objective keys are sorted. Reading and writing have tables of their
 * own because the two are not exact mirrors: "00:00:01.5" is read as 150, but 150 is written
 * "00:00:01.50". A round trip then joins both directions for texts already in the written form.
 * The key table runs through ClassifyObjectiveKey and looks at the parsed field and number just
 * for the rows that count as objectives.
 */
#include "qvcmi/aicc_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv::cmi {
namespace {

struct TimeCase {
  const char* name;
  const char* text;
  // std::nullopt means the text must be refused, which differs from 0, the value of "00:00:00".
  std::optional<int64_t> want;
};
// Spans in hundredths of a second.
const TimeCase kTimes[] = {
    {"two_digit_hours", "01:30:15", 541500},
    {"one_digit_hour", "1:02:03", 372300},
    {"many_hours", "100:00:00", 36000000},
    {"six_digit_hours", "999999:59:59", (int64_t{999999} * 3600 + 3599) * 100},
    {"hundredths_kept", "00:05:00.25", 30025},
    {"two_digit_fraction", "00:02:05.50", 12550},
    {"one_digit_fraction_is_tenths", "00:00:01.5", 150},
    {"fraction_with_leading_zero", "00:00:01.05", 105},
    {"zero_fraction", "00:00:00.00", 0},
    {"zero", "00:00:00", 0},
    {"seven_digit_hours", "1000000:00:00", std::nullopt},
    {"minutes_of_one_digit", "1:2:03", std::nullopt},
    {"sixty_minutes", "00:60:00", std::nullopt},
    {"sixty_seconds", "00:00:60", std::nullopt},
    {"negative_parts", "00:-1:-1", std::nullopt},
    {"hours_only", "90", std::nullopt},
    {"no_seconds", "1:30", std::nullopt},
    {"empty_fraction", "00:00:01.", std::nullopt},
    {"long_fraction", "00:00:01.123", std::nullopt},
    {"trailing_text", "00:00:01 ", std::nullopt},
    {"empty", "", std::nullopt},
};
class AiccTimeTest : public testing::TestWithParam<TimeCase> {};
TEST_P(AiccTimeTest, Parses) { EXPECT_EQ(ParseAiccTime(GetParam().text), GetParam().want); }
// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, AiccTimeTest, testing::ValuesIn(kTimes),
                         [](const auto& info) { return std::string(info.param.name); });

struct FormatCase {
  int64_t hundredths;
  const char* text;
};
// The fraction is left out when it is zero: 5900 gives "00:00:59", while 30025 is 300 s and 25
// hundredths and gives "00:05:00.25". A negative span is written as zero.
const FormatCase kFormats[] = {
    {541500, "01:30:15"}, {5900, "00:00:59"},   {36000000, "100:00:00"},
    {0, "00:00:00"},      {-500, "00:00:00"},   {30025, "00:05:00.25"},
    {150, "00:00:01.50"}, {105, "00:00:01.05"}, {99, "00:00:00.99"},
};
TEST(AiccTimeTest, FormatsHoursMinutesSecondsAndHundredths) {
  for (const FormatCase& row : kFormats) {
    EXPECT_EQ(FormatAiccTime(row.hundredths), row.text) << row.hundredths;
  }
}

// What a lesson reports comes back as it was sent, up to the form of a lone tenth.
TEST(AiccTimeTest, ParsedTextFormatsBackTheSame) {
  for (const char* text : {"01:30:15", "00:05:00.25", "00:00:00.01", "123456:59:59.99"}) {
    std::optional<int64_t> parsed = ParseAiccTime(text);
    // Stops here on a refusal, since the next line dereferences the optional.
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(FormatAiccTime(*parsed), text);
  }
}

struct KeyCase {
  const char* name;
  const char* key;
  ObjectiveKeyKind kind;
  ObjectiveField field;
  int number;
};
// A known prefix with its dot but without a number from 0 to 32767 after it is kBad. A key without
// such a prefix and dot is kOther, as "J_ID1" shows. The field and number of these rows are
// fillers that the test does not compare.
const KeyCase kKeys[] = {
    {"id", "J_ID.1", ObjectiveKeyKind::kObjective, ObjectiveField::kId, 1},
    {"status_upper", "J_STATUS.12", ObjectiveKeyKind::kObjective, ObjectiveField::kStatus, 12},
    {"score_mixed", "j_Score.0", ObjectiveKeyKind::kObjective, ObjectiveField::kScore, 0},
    {"largest", "J_ID.32767", ObjectiveKeyKind::kObjective, ObjectiveField::kId, 32767},
    {"too_large", "J_ID.32768", ObjectiveKeyKind::kBad, ObjectiveField::kId, 0},
    {"negative", "J_ID.-1", ObjectiveKeyKind::kBad, ObjectiveField::kId, 0},
    {"no_number", "J_Status.", ObjectiveKeyKind::kBad, ObjectiveField::kId, 0},
    {"text_after_number", "J_Score.1x", ObjectiveKeyKind::kBad, ObjectiveField::kId, 0},
    {"other_key", "J_Mastery_Time.1", ObjectiveKeyKind::kOther, ObjectiveField::kId, 0},
    {"prefix_without_dot", "J_ID1", ObjectiveKeyKind::kOther, ObjectiveField::kId, 0},
};
class ObjectiveKeyTest : public testing::TestWithParam<KeyCase> {};
TEST_P(ObjectiveKeyTest, Classifies) {
  // Starts at -1, which no row expects, so a number that was never filled in shows up as a
  // mismatch.
  ObjectiveKey parsed{ObjectiveField::kId, -1};
  ASSERT_EQ(ClassifyObjectiveKey(GetParam().key, &parsed), GetParam().kind);
  if (GetParam().kind == ObjectiveKeyKind::kObjective) {
    EXPECT_EQ(parsed.field, GetParam().field);
    EXPECT_EQ(parsed.number, GetParam().number);
  }
}
INSTANTIATE_TEST_SUITE_P(All, ObjectiveKeyTest, testing::ValuesIn(kKeys),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::cmi
