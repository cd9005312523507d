#include "qvcmi/aicc_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv::cmi {
namespace {

struct TimeCase {
  const char* name;
  const char* text;
  std::optional<int64_t> want;
};
const TimeCase kTimes[] = {
    {"two_digit_hours", "01:30:15", 5415},
    {"one_digit_hour", "1:02:03", 3723},
    {"many_hours", "100:00:00", 360000},
    {"six_digit_hours", "999999:59:59", int64_t{999999} * 3600 + 3599},
    {"fraction_dropped", "00:02:05.50", 125},
    {"one_digit_fraction", "00:00:01.5", 1},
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
INSTANTIATE_TEST_SUITE_P(All, AiccTimeTest, testing::ValuesIn(kTimes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AiccTimeTest, FormatsHoursMinutesSeconds) {
  EXPECT_EQ(FormatAiccTime(5415), "01:30:15");
  EXPECT_EQ(FormatAiccTime(59), "00:00:59");
  EXPECT_EQ(FormatAiccTime(360000), "100:00:00");
  EXPECT_EQ(FormatAiccTime(0), "00:00:00");
  EXPECT_EQ(FormatAiccTime(-5), "00:00:00");
}

struct KeyCase {
  const char* name;
  const char* key;
  ObjectiveKeyKind kind;
  ObjectiveField field;
  int number;
};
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
