/*
 * Checks the decoding and encoding of URL-encoded form text and the lookup of fields in a parsed
 * form body. Tables of cases drive the plain string functions and the refused bodies, while two
 * separate tests follow whole bodies through FormFields::Parse and Find.
 */
#include "qvcmi/form.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qv::cmi {
namespace {

struct DecodeCase {
  const char* name;
  std::string_view text;
  std::optional<std::string> want;
};
// Malformed escapes and NUL bytes, raw or escaped, give nullopt, which differs from the empty
// string that empty input gives. Decoding is a single pass: in %2541 the %25 becomes a percent
// sign and the 41 after it is left alone, giving %41.
const DecodeCase kDecodes[] = {
    {"plus_is_space", "a+b", "a b"},
    {"escapes_either_case", "%2e%2E%41%61", "..Aa"},
    {"crlf", "%0D%0A", "\r\n"},
    {"high_byte", "%E9", "\xE9"},
    {"decoded_once", "%2541", "%41"},
    {"plain", "2.0", "2.0"},
    {"empty", "", ""},
    {"percent_at_end", "ab%", std::nullopt},
    {"one_digit_at_end", "ab%4", std::nullopt},
    {"not_hex", "%G1", std::nullopt},
    {"decoded_nul", "a%00b", std::nullopt},
    {"raw_nul", std::string_view("a\0b", 3), std::nullopt},
};
class FormDecodeTest : public testing::TestWithParam<DecodeCase> {};
TEST_P(FormDecodeTest, Decodes) { EXPECT_EQ(FormDecode(GetParam().text), GetParam().want); }
INSTANTIATE_TEST_SUITE_P(All, FormDecodeTest, testing::ValuesIn(kDecodes),
                         [](const auto& info) { return std::string(info.param.name); });

struct EncodeCase {
  const char* name;
  std::string_view text;
  const char* form;
  const char* path;
};
// The two encoders differ in three places: a space is + in a form and %20 in a path, and the dot
// and the tilde are escaped in the form alone.
const EncodeCase kEncodes[] = {
    {"version", "2.0", "2%2E0", "2.0"},
    {"space", "Jane Doe, Jr.", "Jane+Doe%2C+Jr%2E", "Jane%20Doe%2C%20Jr."},
    {"unreserved", "a_b-c9", "a_b-c9", "a_b-c9"},
    {"url", "http://127.0.0.1:80/", "http%3A%2F%2F127%2E0%2E0%2E1%3A80%2F",
     "http%3A%2F%2F127.0.0.1%3A80%2F"},
    {"reserved", "a&b=c+d%~", "a%26b%3Dc%2Bd%25%7E", "a%26b%3Dc%2Bd%25~"},
    {"high_byte", "\xE9", "%E9", "%E9"},
    {"empty", "", "", ""},
};
class EncodeTest : public testing::TestWithParam<EncodeCase> {};
TEST_P(EncodeTest, EncodesAndDecodesBack) {
  EXPECT_EQ(FormEncode(GetParam().text), GetParam().form);
  EXPECT_EQ(PathSegmentEncode(GetParam().text), GetParam().path);
  // Just the form encoding is decoded back; FormDecode must undo FormEncode exactly.
  EXPECT_EQ(FormDecode(GetParam().form), std::string(GetParam().text));
}
INSTANTIATE_TEST_SUITE_P(All, EncodeTest, testing::ValuesIn(kEncodes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormFieldsTest, NamesIgnoreCaseAndValuesAreDecodedOnce) {
  // The body is split at & before values are decoded, so the %26 in session_id ends up inside the
  // value as a plain &. The empty piece between the two & does no harm, and flag, having no =,
  // gets an empty value.
  std::optional<FormFields> form =
      FormFields::Parse("Command=GetParam&VERSION=2%2E0&session_id=a+b%26c&&flag");
  ASSERT_TRUE(form.has_value());
  ASSERT_NE(form->Find("command"), nullptr);
  EXPECT_EQ(*form->Find("command"), "GetParam");
  EXPECT_EQ(*form->Find("Version"), "2.0");
  EXPECT_EQ(*form->Find("SESSION_ID"), "a b&c");
  EXPECT_EQ(*form->Find("flag"), "");
  EXPECT_EQ(form->Find("aicc_data"), nullptr);
}

TEST(FormFieldsTest, EncodedNamesAreDecoded) {
  std::optional<FormFields> form = FormFields::Parse("AICC%5FData=x");
  ASSERT_TRUE(form.has_value());
  ASSERT_NE(form->Find("aicc_data"), nullptr);
  EXPECT_EQ(*form->Find("aicc_data"), "x");
}

struct BadFormCase {
  const char* name;
  const char* body;
};
// One bad field refuses the whole body. Names are compared without case, so session_id and
// Session_ID count as the same name given twice.
const BadFormCase kBadForms[] = {
    {"name_twice_in_other_case", "session_id=a&Session_ID=b"},
    {"bad_escape_in_value", "command=GetParam&session_id=%zz"},
    {"bad_escape_in_name", "comm%and=GetParam"},
    {"nul_in_value", "aicc_data=%00"},
};
class BadFormTest : public testing::TestWithParam<BadFormCase> {};
TEST_P(BadFormTest, IsRefused) { EXPECT_FALSE(FormFields::Parse(GetParam().body).has_value()); }
INSTANTIATE_TEST_SUITE_P(All, BadFormTest, testing::ValuesIn(kBadForms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::cmi
