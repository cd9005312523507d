/*
 * Pins down URL encoding and decoding and the search for name=value pairs, mostly with tables of
 * input and expected text. The codec and lookup functions hand back a new memory block or null,
 * which Text turns into an optional string and frees. Further tests go through the byte values,
 * the round trip, the block sizes and failed allocations.
 */
#include "web/url_codec.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>

#include "store/allocator.h"

namespace qv {
namespace {

std::optional<std::string> Text(MemHandle handle) {
  if (handle == nullptr) return std::nullopt;
  std::string text = MemString(handle);
  MemFree(handle);
  return text;
}

struct CodecCase {
  const char* name;
  // A std::string, not a char pointer, since one case has a NUL inside its text.
  std::string in;
  std::string want;
};

std::string CaseName(const testing::TestParamInfo<CodecCase>& info) { return info.param.name; }

const CodecCase kEncodings[] = {
    {"version", "2.0", "2%2E0"},
    {"name_with_comma", "Jane Doe, Jr.", "Jane+Doe%2C+Jr%2E"},
    {"unreserved_unchanged", "a_b-c9", "a_b-c9"},
    {"cr_lf", "\r\n", "%0D%0A"},
    {"high_byte", "\xE9", "%E9"},
    {"empty", "", ""},
    {"punctuation_all_encoded", ".~*+%&=\"", "%2E%7E%2A%2B%25%26%3D%22"},
    {"ini_text", "[Core]\r\nScore=80\r\n", "%5BCore%5D%0D%0AScore%3D80%0D%0A"},
    {"nul_byte_inside", std::string("a\0b", 3), "a%00b"},
};

class UrlEncodeTest : public testing::TestWithParam<CodecCase> {};

TEST_P(UrlEncodeTest, Encodes) { EXPECT_EQ(Text(UrlEncode(GetParam().in)), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(All, UrlEncodeTest, testing::ValuesIn(kEncodings), CaseName);

// A percent sign is decoded only when two characters follow, whatever they are, so %4 at the end
// stays as it is. In x%% the first percent has one character after it and the second none, and
// both are kept.
const CodecCase kDecodings[] = {
    {"plus_and_both_hex_cases", "a+b%2c%2Cc", "a b,,c"},
    {"letters", "%41%61", "Aa"},
    {"empty", "", ""},
    {"version", "2%2E0", "2.0"},
    {"cr_lf", "%0D%0A", "\r\n"},
    {"high_byte", "%E9", "\xE9"},
    {"decoded_nul_ends_text", "a%00b", "a"},
    {"digits_not_validated", "%zz", "S"},
    {"lone_percent_kept", "%", "%"},
    {"percent_one_char_kept", "a%4", "a%4"},
    {"percent_pair_at_end_decoded", "a%41", "aA"},
    {"two_percents_at_end_kept", "x%%", "x%%"},
};

class UrlDecodeTest : public testing::TestWithParam<CodecCase> {};

TEST_P(UrlDecodeTest, Decodes) { EXPECT_EQ(Text(UrlDecode(GetParam().in)), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(All, UrlDecodeTest, testing::ValuesIn(kDecodings), CaseName);

// 64 is 10 digits, 52 letters, the underscore and the hyphen. A space becomes +, and each other
// byte a percent sign with two upper-case digits.
TEST(UrlCodecTest, EncodingPassesExactlyDigitsLettersUnderscoreAndHyphen) {
  int passed = 0;
  for (int b = 1; b < 256; ++b) {
    const std::string in(1, static_cast<char>(b));
    const std::string out = Text(UrlEncode(in)).value();
    if (out == in) {
      ++passed;
      EXPECT_TRUE(isalnum(b) || b == '_' || b == '-') << "byte " << b;
    } else if (b == ' ') {
      EXPECT_EQ(out, "+");
    } else {
      char want[4];
      snprintf(want, sizeof want, "%%%02X", b);
      EXPECT_EQ(out, want) << "byte " << b;
    }
  }
  EXPECT_EQ(passed, 64);
}

TEST(UrlCodecTest, DecodingUndoesEncodingForEveryByte) {
  std::string all;
  // Starts at 1 because a decoded NUL would end the text.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string encoded = Text(UrlEncode(all)).value();
  EXPECT_EQ(Text(UrlDecode(encoded)), all);
}

// Blocks are sized for the worst case, not the result. Encoding can triple each byte, so 3 * 3 + 1
// = 10; decoding cannot grow the text, so 6 + 1 = 7, though "abcA" needs only 5.
TEST(UrlCodecTest, BlockCapacities) {
  UniqueMem encoded(UrlEncode("abc"));
  EXPECT_EQ(MemSize(encoded.get()), 10u);
  UniqueMem decoded(UrlDecode("abc%41"));
  EXPECT_EQ(MemSize(decoded.get()), 7u);
}

struct HexCase {
  const char* name;
  char high;
  char low;
  int want;
};

// In the last two rows 'z' counts as 35, following on from 'a' as 10: 35 * 16 + 35 = 595, less
// 512, is 0x53. '%' lies 11 below '0': -11 * 16 + 4 = -172, plus 256, is 0x54.
const HexCase kHexPairs[] = {
    {"upper", '2', 'E', 0x2E},
    {"lower", '2', 'e', 0x2E},
    {"max", 'F', 'F', 0xFF},
    {"zero", '0', '0', 0x00},
    {"letters", 'a', 'f', 0xAF},
    // Not hexadecimal digits: the same formula, reduced modulo 256.
    {"z_pair", 'z', 'z', 0x53},
    {"percent_first", '%', '4', 0x54},
};

class HexPairValueTest : public testing::TestWithParam<HexCase> {};

TEST_P(HexPairValueTest, Combines) {
  EXPECT_EQ(HexPairValue(GetParam().high, GetParam().low), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(All, HexPairValueTest, testing::ValuesIn(kHexPairs),
                         [](const auto& info) { return std::string(info.param.name); });

struct LookupCase {
  const char* name;
  const char* text;
  const char* key;
  std::optional<std::string> want;
};

std::string LookupName(const testing::TestParamInfo<LookupCase>& info) { return info.param.name; }

constexpr char kReply[] = "error=0\r\nerror_text=Successful\r\nversion=2.0\r\n";

// A match is the name in either case directly followed by an equals sign, wherever it stands, so a
// is found at the end of xa. The value runs to an ampersand, a CR or the end of the text, and is
// returned still encoded. An empty value does not count: the search goes on, and gives null if
// nothing else matches.
const LookupCase kLookups[] = {
    {"reply_error", kReply, "error", "0"},
    {"reply_version", kReply, "version", "2.0"},
    {"case_ignored_first_wins", "Error=1&error=0", "error", "1"},
    {"empty_value_skipped", "a=&a=2", "a", "2"},
    {"only_empty_value", "a=&b=2", "a", std::nullopt},
    {"underscore_after_name", "error_text=Successful", "error", std::nullopt},
    {"end_of_longer_name", "xa=7", "a", "7"},
    {"inside_another_value", "x=error=5", "error", "5"},
    {"not_decoded", "x=a%20b", "x", "a%20b"},
    {"lf_does_not_end_value", "error=0\nversion=2.0\n", "error", "0\nversion=2.0\n"},
    {"cr_ends_value", "a=1\r\nb=2", "a", "1"},
    {"ampersand_ends_value", "AICC_SID=s1&AICC_URL=u", "aicc_sid", "s1"},
    {"empty_text", "", "error", std::nullopt},
    {"name_at_end_of_text", "abc", "abc", std::nullopt},
    {"equals_at_end_of_text", "x=", "x", std::nullopt},
};

class FindNameValueTest : public testing::TestWithParam<LookupCase> {};

TEST_P(FindNameValueTest, Finds) {
  EXPECT_EQ(Text(FindNameValue(GetParam().text, GetParam().key)), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(All, FindNameValueTest, testing::ValuesIn(kLookups), LookupName);

// Here the value runs to the end of the text, past ampersands and line ends. With the name
// repeated, the first match therefore already has a non-empty value, &aicc_data=x, and the search
// stops there.
const LookupCase kLookupsToEnd[] = {
    {"data_with_line_ends", "error=0\r\naicc_data=\r\n[Core]\r\nScore=5\r\n", "aicc_data",
     "\r\n[Core]\r\nScore=5\r\n"},
    {"nothing_after_equals", "error=0\r\naicc_data=", "aicc_data", std::nullopt},
    {"ampersand_does_not_end", "aicc_data=a&b=c", "aicc_data", "a&b=c"},
    {"case_ignored", "AICC_Data=x", "aicc_data", "x"},
    {"first_non_empty_runs_on", "aicc_data=&aicc_data=x", "aicc_data", "&aicc_data=x"},
    {"missing", "error=0", "aicc_data", std::nullopt},
};

class FindNameValueToEndTest : public testing::TestWithParam<LookupCase> {};

TEST_P(FindNameValueToEndTest, Finds) {
  EXPECT_EQ(Text(FindNameValueToEnd(GetParam().text, GetParam().key)), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(All, FindNameValueToEndTest, testing::ValuesIn(kLookupsToEnd), LookupName);

TEST(UrlCodecTest, NoMemoryGivesNullAndLeaksNothing) {
  const int64_t live = alloc_test::LiveBlocks();
  // The handle argument is computed before the lambda's body runs, so the injected failure is
  // active during the call and is cleared straight after.
  const auto fails = [](MemHandle handle) {
    alloc_test::Reset();
    return handle == nullptr;
  };
  alloc_test::FailAllocation(1);
  EXPECT_TRUE(fails(UrlEncode("a b")));
  alloc_test::FailAllocation(1);
  EXPECT_TRUE(fails(UrlDecode("a+b")));
  alloc_test::FailAllocation(1);
  EXPECT_TRUE(fails(FindNameValue("a=1", "a")));
  alloc_test::FailAllocation(1);
  EXPECT_TRUE(fails(FindNameValueToEnd("a=1", "a")));
  EXPECT_EQ(alloc_test::LiveBlocks(), live);
}

}  // namespace
}  // namespace qv
