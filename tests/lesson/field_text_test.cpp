// Reading and writing the integer and time forms of the AICC fields.
#include "lesson/field_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace qv {
namespace {

// Shared by the integer and the time table. `name` becomes the last part of the test's name, so it
// must be unique within its table and hold only letters, digits and underscores.
struct ReadCase {
  const char* name;
  const char* text;
  int32_t want;
};

// Reading skips leading white space, takes one sign and stops at the first character that is no
// digit; without digits the result is 0. Values out of range are clamped, not wrapped:
// -2147483649, one below INT32_MIN, gives INT32_MIN.
const ReadCase kIntegers[] = {
    {"plain", "80", 80},
    {"negative", "-5", -5},
    {"plus_sign", "+7", 7},
    {"leading_white_space", " \t\r\n42", 42},
    {"stops_at_other_character", "12abc", 12},
    {"blank_after_sign_is_no_number", "- 5", 0},
    {"no_digits", "abc", 0},
    {"empty", "", 0},
    {"leading_zeros", "007", 7},
    {"largest", "2147483647", INT32_MAX},
    {"smallest", "-2147483648", INT32_MIN},
    {"too_large_stays_at_largest", "99999999999999999999", INT32_MAX},
    {"too_small_stays_at_smallest", "-2147483649", INT32_MIN},
};

class ReadIntegerTest : public testing::TestWithParam<ReadCase> {};
TEST_P(ReadIntegerTest, Reads) { EXPECT_EQ(ReadIntegerText(GetParam().text), GetParam().want); }
INSTANTIATE_TEST_SUITE_P(All, ReadIntegerTest, testing::ValuesIn(kIntegers),
                         [](const auto& info) { return std::string(info.param.name); });

// Parts count from the hours down, so "90" is 90 * 3600 = 324000, and an empty part is 0: "2::5"
// is 7200 + 5. Unlike plain integers, a large total wraps: 600000 * 3600 = 2160000000 becomes
// -2134967296. The expected value is multiplied as unsigned because signed overflow is undefined.
const ReadCase kTimes[] = {
    {"full", "01:30:15", 5415},
    {"hours_and_minutes", "1:30", 5400},
    {"hours_only", "90", 324000},
    {"fraction_dropped", "00:02:05.50", 125},
    {"single_digits", "1:2:3", 3723},
    {"negative_hours", "-1:00:00", -3600},
    {"not_a_time", "abc", 0},
    {"empty", "", 0},
    {"blank_parts", " 1: 2: 3", 3723},
    {"empty_minutes", "2::5", 7205},
    {"third_colon_ignored", "0:0:1:9", 1},
    {"wraps_as_32_bit", "600000:00:00", static_cast<int32_t>(600000u * 3600u)},
};

class ReadTimeTest : public testing::TestWithParam<ReadCase> {};
TEST_P(ReadTimeTest, ReadsSeconds) { EXPECT_EQ(ReadTimeText(GetParam().text), GetParam().want); }
INSTANTIATE_TEST_SUITE_P(All, ReadTimeTest, testing::ValuesIn(kTimes),
                         [](const auto& info) { return std::string(info.param.name); });

struct WriteCase {
  const char* name;
  int32_t seconds;
  const char* want;
};

// Each part carries the sign: -3661 splits into -1, -1 and -1. The minus counts toward the
// two-character width, hence "-8" but "07".
const WriteCase kWrites[] = {
    {"zero", 0, "00:00:00"},
    {"seconds_only", 59, "00:00:59"},
    {"all_parts", 5415, "01:30:15"},
    {"hours_beyond_two_digits", 360000, "100:00:00"},
    {"negative_truncates_toward_zero", -59, "00:00:-59"},
    {"negative_hour_and_more", -3661, "-1:-1:-1"},
    {"largest", INT32_MAX, "596523:14:07"},
    {"smallest", INT32_MIN, "-596523:-14:-8"},
};

class FormatTimeTest : public testing::TestWithParam<WriteCase> {};
TEST_P(FormatTimeTest, Writes) { EXPECT_EQ(FormatTimeText(GetParam().seconds), GetParam().want); }
INSTANTIATE_TEST_SUITE_P(All, FormatTimeTest, testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string(info.param.name); });

// INT32_MIN is the edge case here: its magnitude does not fit in int32_t, so negating it before
// writing the digits would overflow.
TEST(FormatIntegerTest, WritesSignedDecimal) {
  EXPECT_EQ(FormatIntegerText(-5), "-5");
  EXPECT_EQ(FormatIntegerText(0), "0");
  EXPECT_EQ(FormatIntegerText(INT32_MIN), "-2147483648");
}

}  // namespace
}  // namespace qv
