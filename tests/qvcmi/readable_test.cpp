/*
 * Checks how stored codes, marked-up comments and code page text are turned into readable form,
 * and that code page conversion can be undone. The cases sit in three tables, each feeding one
 * parameterized test, so a new case is normally just a new row. One further test covers the
 * non-zero byte values in a loop instead of a table.
 */
#include "qvcmi/readable.h"

#include <gtest/gtest.h>

namespace qv::cmi {
namespace {

// The row carries the function to call, so one test body serves several functions. The same letter
// can then differ by function: "C" is "correct" for ResultText and "choice" for
// InteractionTypeText.
struct CodeCase {
  const char* name;
  std::string (*spell)(std::string_view);
  const char* value;
  const char* text;
};

// The rows fix three rules: case is ignored, a word may be known by its first letter ("complete"
// gives "completed"), and an unknown value such as "done" or "0.5" comes back unchanged.
const CodeCase kCodes[] = {
    {"StatusLetter", LessonStatusText, "P", "passed"},
    {"StatusLowerLetter", LessonStatusText, "f", "failed"},
    {"StatusWord", LessonStatusText, "Completed", "completed"},
    {"StatusIncomplete", LessonStatusText, "i", "incomplete"},
    {"StatusBrowsed", LessonStatusText, "B", "browsed"},
    {"StatusNotAttempted", LessonStatusText, "n", "not attempted"},
    {"StatusByItsFirstLetter", LessonStatusText, "complete", "completed"},
    {"StatusOtherWordKept", LessonStatusText, "done", "done"},
    {"StatusEmpty", LessonStatusText, "", ""},
    {"ResultCorrect", ResultText, "C", "correct"},
    {"ResultWrong", ResultText, "w", "wrong"},
    {"ResultUnanticipated", ResultText, "U", "unanticipated"},
    {"ResultNeutral", ResultText, "neutral", "neutral"},
    {"ResultNumberKept", ResultText, "0.5", "0.5"},
    {"TypeChoice", InteractionTypeText, "C", "choice"},
    {"TypeFillIn", InteractionTypeText, "F", "fill-in"},
    {"TypeTrueFalse", InteractionTypeText, "t", "true-false"},
};

class CodeTextTest : public testing::TestWithParam<CodeCase> {};

TEST_P(CodeTextTest, SpellsTheCodeOut) {
  EXPECT_EQ(GetParam().spell(GetParam().value), GetParam().text);
}

// The name field becomes part of the test's name, so it has to be unique within its table and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(All, CodeTextTest, testing::ValuesIn(kCodes),
                         [](const auto& info) { return std::string(info.param.name); });

struct CommentCase {
  const char* name;
  const char* line;
  std::optional<int64_t> number;
  const char* text;
};

// The number in the closing mark has to match the opening one. "<1>text<e.2>" therefore counts as
// unmarked: it has no number and its text is the whole line. Inside a matching pair each <cr>
// becomes one newline, while other tags stay.
const CommentCase kComments[] = {
    {"Marked", "<1>Clear and short<e.1>", 1, "Clear and short"},
    {"LineBreaks", "<12>a<cr><cr>b<e.12>", 12, "a\n\nb"},
    {"MarkupInside", "<3><b>bold</b><e.3>", 3, "<b>bold</b>"},
    {"ClosingOfAnotherNumber", "<1>text<e.2>", std::nullopt, "<1>text<e.2>"},
    {"Unmarked", "just text", std::nullopt, "just text"},
    {"Empty", "<4><e.4>", 4, ""},
};

class DecodeCommentTest : public testing::TestWithParam<CommentCase> {};

TEST_P(DecodeCommentTest, ReadsTheMarkup) {
  CommentText comment = DecodeComment(GetParam().line);
  EXPECT_EQ(comment.number, GetParam().number);
  EXPECT_EQ(comment.text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(All, DecodeCommentTest, testing::ValuesIn(kComments),
                         [](const auto& info) { return std::string(info.param.name); });

struct CodePageCase {
  const char* name;
  std::string_view utf8;
  std::optional<std::string_view> bytes;  // nullopt: refused
  // Compared only for refused rows. A converted row leaves it empty, and the test does not check
  // it.
  const char* problem;
};

// Two kinds of refusal are told apart. Valid UTF-8 without a place in the code page is reported by
// code point: E6 97 A5 gives "U+65E5", even after an ë that converts. Malformed input gives "not
// UTF-8", which includes C0 AF (a slash in two bytes), ED A0 80 (the surrogate U+D800) and a lone
// C3 at the end.
const CodePageCase kCodePage[] = {
    {"Ascii", "Ann Lee", "Ann Lee", ""},
    {"Latin", "Zo\xC3\xAB M\xC3\xBCller", "Zo\xEB M\xFCller", ""},
    {"EuroAndQuotes", "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D \xC5\x93", "\x80 \x93q\x94 \x9C", ""},
    {"NotInCodePage", "Zo\xC3\xAB \xE6\x97\xA5", std::nullopt, "U+65E5"},
    {"Emoji", "\xF0\x9F\x98\x80", std::nullopt, "U+1F600"},
    {"Latin1Bytes", "Zo\xEB", std::nullopt, "not UTF-8"},
    {"Overlong", "\xC0\xAF", std::nullopt, "not UTF-8"},
    {"Surrogate", "\xED\xA0\x80", std::nullopt, "not UTF-8"},
    {"Truncated", "a\xC3", std::nullopt, "not UTF-8"},
};

class CodePageTest : public testing::TestWithParam<CodePageCase> {};

TEST_P(CodePageTest, ConvertsOrRefusesAndComesBackAsItWas) {
  std::string problem;
  std::optional<std::string> bytes = Utf8ToCodePage(GetParam().utf8, &problem);
  // Refused rows end here, since the checks below dereference both optionals.
  if (!GetParam().bytes) {
    EXPECT_EQ(bytes, std::nullopt);
    EXPECT_EQ(problem, GetParam().problem);
    return;
  }
  ASSERT_TRUE(bytes.has_value()) << problem;
  EXPECT_EQ(*bytes, *GetParam().bytes);
  EXPECT_EQ(CodePageToUtf8(*bytes), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(All, CodePageTest, testing::ValuesIn(kCodePage),
                         [](const auto& info) { return std::string(info.param.name); });

// The parameterized suite is registered as All/CodePageTest, so this plain test can share the
// name.
TEST(CodePageTest, EveryByteComesBackThroughUtf8) {
  std::string all;
  // The counter is an int because an 8-bit type could not reach 256 and the loop would not end.
  // Zero is left out, so the string holds 255 bytes.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::string problem;
  // Comparing the optional itself makes a refused conversion a plain mismatch, with the problem
  // printed, and avoids dereferencing an empty value.
  EXPECT_EQ(Utf8ToCodePage(CodePageToUtf8(all), &problem), all) << problem;
}

}  // namespace
}  // namespace qv::cmi
