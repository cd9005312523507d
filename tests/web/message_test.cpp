/*
 * Checks how message text is formed, cut, masked and shown. The ShowMessage family is observed
 * through the recorded texts and icons, while FormatMessageText and MaskPasswords are called
 * directly on local buffers. Masking writes eight asterisks over the value of a "SignOn_Password="
 * field, and over the passwords of a ScopedPasswordMask, which therefore has to be alive when the
 * message is shown or masked.
 */
#include "hostlink/message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include "web_fixture.h"

namespace qv {
namespace {

using testing::ElementsAre;

using MessageTest = WebTest;

TEST_F(MessageTest, ShowsWithCaptionAndIcon) {
  // The text is shown as it stands, so "%s" is no conversion here. With no icon given, the stop
  // icon is used.
  ShowMessage("plain %s text");
  ShowMessage(nullptr, platform::MessageIcon::kExclamation);
  ShowMessageFormat(platform::MessageIcon::kStop, "n=%ld s=%s", -7L, "x");
  EXPECT_THAT(Messages(), ElementsAre("plain %s text", "", "n=-7 s=x"));
  EXPECT_THAT(Icons(), ElementsAre(kStop, kExclamation, kStop));
}

TEST_F(MessageTest, SizedBuffersCutAndAreCappedAtTheLargest) {
  const std::string long_text(10000, 'z');
  ShowMessageFormat(platform::MessageIcon::kStop, "%s", long_text.c_str());
  ShowMessageFormatSized(kPostStatusMessageBufferSize, platform::MessageIcon::kStop, "%s",
                         long_text.c_str());
  // A size above kMaxMessageBufferSize is lowered to it. Size 0 below still shows a message, with
  // no text in it.
  ShowMessageFormatSized(100000, platform::MessageIcon::kStop, "%s", long_text.c_str());
  ShowMessageFormatSized(0, platform::MessageIcon::kStop, "%s", long_text.c_str());
  ASSERT_EQ(Messages().size(), 4u);
  EXPECT_EQ(Messages()[0].size(), kMessageBufferSize - 1);
  EXPECT_EQ(Messages()[1].size(), kPostStatusMessageBufferSize - 1);
  EXPECT_EQ(Messages()[2].size(), kMaxMessageBufferSize - 1);
  EXPECT_EQ(Messages()[3], "");
}

TEST(FormatMessageTextTest, CutsAtTheBufferAndKeepsTheNul) {
  const std::string long_text(3000, 'x');
  char buffer[kMessageBufferSize + 8];
  // The eight extra bytes keep their '#' unless the formatter writes beyond the size it was given.
  std::memset(buffer, '#', sizeof buffer);
  const size_t kept = FormatMessageText(buffer, kMessageBufferSize, "Error: %s", long_text.c_str());
  EXPECT_EQ(kept, kMessageBufferSize - 1);
  EXPECT_EQ(buffer[kMessageBufferSize - 1], '\0');
  // "Error: " takes seven bytes and the NUL one, which leaves kMessageBufferSize - 8 for the x's.
  EXPECT_EQ(std::string(buffer), "Error: " + std::string(kMessageBufferSize - 8, 'x'));
  // Nothing past the buffer is touched.
  EXPECT_EQ(buffer[kMessageBufferSize], '#');

  EXPECT_EQ(FormatMessageText(buffer, sizeof buffer, "n=%ld", -5L), 4u);
  EXPECT_STREQ(buffer, "n=-5");
  EXPECT_EQ(FormatMessageText(buffer, 0, "ignored"), 0u);
}

// MaskPasswords: `password` and `encoded` stand for a ScopedPasswordMask that lives
// while the text is masked (empty ones: no scope lives).
struct MaskCase {
  const char* name;
  const char* password;
  const char* encoded;
  const char* in;
  // True when the text was truncated earlier. A password may then be broken off at the end, so its
  // beginning is masked too: "got s3cr%2" becomes "got ********", but stays as it is when false.
  bool cut;
  const char* want;
};

// A field's value runs to the next '&', double quote or end of text; line breaks do not end it, so
// an error line after it is swallowed. The mask has eight asterisks whatever the value's length,
// even for none. Adjacent passwords get one mask each, hence sixteen. The field name is matched
// before the password, so the password "Password" leaves "SignOn_Password=" readable.
const MaskCase kMasks[] = {
    // The "SignOn_Password=" field, masked whether or not a scope lives.
    {"field_to_closing_quote", "", "", "\"a=1&SignOn_Password=pw\")", false,
     "\"a=1&SignOn_Password=********\")"},
    {"field_to_ampersand", "", "", "SignOn_Password=pw&b=2", false, "SignOn_Password=********&b=2"},
    {"field_to_end", "", "", "x SignOn_Password=pw", false, "x SignOn_Password=********"},
    {"field_through_line_breaks", "", "", "SignOn_Password=a\r\nb\n\tKorimbo error: 9", false,
     "SignOn_Password=********"},
    {"empty_value_before_quote", "", "", "SignOn_Password=\"", false, "SignOn_Password=********\""},
    {"empty_value_before_ampersand", "", "", "SignOn_Password=&b=2", false,
     "SignOn_Password=********&b=2"},
    {"empty_value_at_end", "", "", "SignOn_Password=", false, "SignOn_Password=********"},
    {"every_field", "", "", "SignOn_Password=a&SignOn_Password=b", false,
     "SignOn_Password=********&SignOn_Password=********"},
    {"no_field", "", "", "PostURL(\"u\",V)", false, "PostURL(\"u\",V)"},
    {"field_name_only_in_part", "", "", "SignOn_Passwor=pw", false, "SignOn_Passwor=pw"},
    {"field_at_end_of_cut_text", "", "", "Unable to EvalExpression: \"SignOn_Password=top", true,
     "Unable to EvalExpression: \"SignOn_Password=********"},
    // Within a scope: the field and both forms of the password.
    {"field_and_password_in_scope", "s3cr.t", "s3cr%2Et",
     "SignOn_Password=s3cr%2Et&echo=s3cr.t, s3cr%2Et", false,
     "SignOn_Password=********&echo=********, ********"},
    {"password_next_to_password", "s3cr.t", "s3cr%2Et", "s3cr.ts3cr.t", false, "****************"},
    {"password_begun_at_end_of_cut_text", "s3cr.t", "s3cr%2Et", "got s3cr%2", true, "got ********"},
    {"password_begun_at_end_of_whole_text", "s3cr.t", "s3cr%2Et", "got s3cr%2", false,
     "got s3cr%2"},
    {"field_name_not_taken_for_password", "Password", "", "SignOn_Password=x&Password", false,
     "SignOn_Password=********&********"},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class MaskPasswordsTest : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskPasswordsTest, MasksAndMaskingAgainChangesNothing) {
  const MaskCase& c = GetParam();
  const ScopedPasswordMask mask(c.password, c.encoded);
  char buffer[128];
  const size_t n = MaskPasswords(c.in, c.cut, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n), c.want);
  EXPECT_EQ(buffer[n], '\0');
  // The second pass sees "********" as the field's value and writes the same eight asterisks, so
  // text may be masked more than once.
  char again[128];
  const size_t m = MaskPasswords(std::string_view(buffer, n), c.cut, again, sizeof again);
  EXPECT_EQ(std::string(again, m), c.want);
}

INSTANTIATE_TEST_SUITE_P(All, MaskPasswordsTest, testing::ValuesIn(kMasks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MaskPasswordsCutTest, NeverWritesPastTheBuffer) {
  char buffer[24];
  std::memset(buffer, '#', sizeof buffer);
  // The limit of 20 leaves 19 characters and the NUL: 16 for "SignOn_Password=" and three
  // asterisks. Byte 20 is the first one outside the limit.
  const size_t n = MaskPasswords("SignOn_Password=secret&more=1", false, buffer, 20);
  EXPECT_EQ(n, 19u);
  EXPECT_EQ(std::string(buffer), "SignOn_Password=***");
  EXPECT_EQ(buffer[20], '#');
}

// What the user sees: the field is masked in every message, the passwords only while a
// scope lives, and a message cut inside a field loses what is left of its value.
TEST_F(MessageTest, ShownMessagesMaskTheFieldAlwaysAndThePasswordInAScope) {
  // No scope lives yet, so "x=pw" stays readable; the same text inside the scope below has it
  // masked.
  ShowMessage("Error: SignOn_Password=pw&x=pw");
  {
    const ScopedPasswordMask mask("pw", "");
    ShowMessageFormat(platform::MessageIcon::kStop, "Error: %s", "SignOn_Password=pw&x=pw");
  }
  // Sized so that the cut falls right after "to" of "top secret". Masking follows the cut and puts
  // eight asterisks in place of those two letters, so the shown message is six characters longer
  // than the cut text and must not be cut again.
  const std::string head(kMessageBufferSize - 1 - std::strlen("SignOn_Password=to"), '.');
  ShowMessageFormat(platform::MessageIcon::kStop, "%sSignOn_Password=top secret&x=1", head.c_str());
  EXPECT_THAT(Messages(), ElementsAre("Error: SignOn_Password=********&x=pw",
                                      "Error: SignOn_Password=********&x=********",
                                      head + "SignOn_Password=********"));
}

// Messages are formed conversion by conversion, so that the password is looked for only
// in what they quote: the bytes are still those of printf, and the format's own words
// are never masked.
TEST_F(MessageTest, FormsAsPrintfAndMasksOnlyWhatTheConversionsQuote) {
  const ScopedPasswordMask mask("e", "");
  // The password is "e": both letters in the %s argument "here" are masked, but the single
  // character from %c is kept.
  ShowMessageFormat(platform::MessageIcon::kStop, "%.*s|%5ld|%-3d|%%|%c|%lu|%x|%s", 3, "abcdef",
                    -42L, 7, 'e', 9UL, 255U, "here");
  ShowMessageFormat(platform::MessageIcon::kStop, "Unable to read Korimbo variable: %s", "Type");
  ShowMessageFormat(platform::MessageIcon::kStop, "no conversion: e");
  EXPECT_THAT(Messages(),
              ElementsAre("abc|  -42|7  |%|e|9|ff|h********r********",
                          "Unable to read Korimbo variable: Typ********", "no conversion: e"));
}

// A message cut inside a quoted text is cut where printf cuts it.
TEST_F(MessageTest, FormedMessageIsCutAtItsBuffer) {
  const std::string long_text(3000, 'y');
  // "zz" does not occur in the text, so masking is active but leaves the length alone. The cut
  // falls within the y's, and " and 5" is lost entirely.
  const ScopedPasswordMask mask("zz", "");
  ShowMessageFormat(platform::MessageIcon::kStop, "Error: %s and %ld", long_text.c_str(), 5L);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], "Error: " + std::string(kMessageBufferSize - 8, 'y'));
}

}  // namespace
}  // namespace qv
