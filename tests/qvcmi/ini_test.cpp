/*
 * Pins down how INI-style text becomes sections and how sections become text again. Line splitting
 * is checked by itself, and then parsing: accepted documents are searched by section and key,
 * while a table of bad texts lists the exact message each must give. Output is checked on a
 * document built in memory, not on a parsed one.
 */
#include "qvcmi/ini.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::cmi {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Owned strings let gtest compare and print the result. Views own no characters, so the text
// behind them must still be alive here.
std::vector<std::string> Strings(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

struct SplitCase {
  // Becomes part of the test name, so gtest allows only letters, digits and underscores.
  const char* name;
  std::string_view text;
  std::vector<std::string> want;
};
// Whether LF ends a line depends on the whole text: without any CR it does, but a CR anywhere
// leaves LF as an ordinary character.
const SplitCase kSplits[] = {
    {"crlf", "a\r\nb", {"a", "b"}},
    {"final_break_begins_no_line", "a\r\nb\r\n", {"a", "b"}},
    {"lone_cr", "a\rb", {"a", "b"}},
    {"lone_lf_stays_where_cr_is_used", "a\nb\r\nc", {"a\nb", "c"}},
    {"bare_lf_text", "a\nb\n", {"a", "b"}},
    {"empty_lines_kept", "\r\na\r\n\r\nb", {"", "a", "", "b"}},
    {"empty", "", {}},
};
class SplitLinesTest : public testing::TestWithParam<SplitCase> {};
TEST_P(SplitLinesTest, Splits) { EXPECT_EQ(Strings(SplitLines(GetParam().text)), GetParam().want); }
INSTANTIATE_TEST_SUITE_P(All, SplitLinesTest, testing::ValuesIn(kSplits),
                         [](const auto& info) { return std::string(info.param.name); });

// The document that the lesson side builds in memory: it may begin with CR LF, has no
// line break after its last line, and the first comment follows an empty line.
TEST(IniDocumentTest, ReadsTheDocumentALessonSends) {
  std::string error;
  auto document = IniDocument::Parse(
      "\r\n[Core]\r\nLesson_Location=page 3\r\nlesson_status=passed\r\nScore= 80 \r\n"
      "[Core_Lesson]\r\nstep=4\r\n\r\nx [y]\r\n[comments]\r\n\r\n<1>Good<e.1>",
      &error);
  // A fatal check, as the lines below dereference the optional.
  ASSERT_TRUE(document.has_value()) << error;
  ASSERT_EQ(document->sections().size(), 3u);
  const IniSection* core = document->Find("CORE");
  ASSERT_NE(core, nullptr);
  EXPECT_FALSE(core->free_text);
  ASSERT_NE(core->Find("Lesson_Status"), nullptr);
  EXPECT_EQ(core->Find("Lesson_Status")->value, "passed");
  EXPECT_EQ(core->Find("Lesson_Location")->value, "page 3");
  EXPECT_EQ(core->Find("score")->value, "80");
  const IniSection* lesson = document->Find("core_lesson");
  ASSERT_NE(lesson, nullptr);
  EXPECT_TRUE(lesson->free_text);
  // A free-text section keeps whole lines: step=4 is not cut at the equals sign, and x [y] is no
  // header because the bracket does not come first.
  EXPECT_THAT(lesson->lines, ElementsAre("step=4", "", "x [y]"));
  EXPECT_THAT(document->Find("Comments")->lines, ElementsAre("", "<1>Good<e.1>"));
}

TEST(IniDocumentTest, FirstEntryOfAKeyCountsAndCommentsAreSkipped) {
  std::string error;
  auto document = IniDocument::Parse("[Core]\r\n; note\r\nScore=1\r\nSCORE=2\r\n", &error);
  ASSERT_TRUE(document.has_value()) << error;
  // SCORE is the same key as Score, so the later line is dropped.
  ASSERT_EQ(document->Find("Core")->entries.size(), 1u);
  EXPECT_EQ(document->Find("Core")->Find("Score")->value, "1");
}

struct BadIniCase {
  const char* name;
  const char* text;
  const char* error;
};
// Line numbers count from 1. In free text, too, a line that begins with a bracket must be a
// complete header.
const BadIniCase kBadInis[] = {
    {"text_before_first_section", "Score=1\r\n[Core]", "line 1: text before the first section"},
    {"entry_without_equals", "[Core]\r\nScore 80", "line 2: entry without an equals sign"},
    {"entry_without_key", "[Core]\r\n=80", "line 2: entry without a key"},
    {"unclosed_header", "[Core\r\nScore=1", "line 1: bad section header"},
    {"empty_header", "[]\r\n", "line 1: bad section header"},
    {"text_after_header", "[Core] x\r\n", "line 1: bad section header"},
    {"header_in_free_text", "[Core_Lesson]\r\n[not a header", "line 2: bad section header"},
    {"section_twice", "[Core]\r\n[Evaluation]\r\n[core]", "line 3: section given twice"},
};
class BadIniTest : public testing::TestWithParam<BadIniCase> {};
TEST_P(BadIniTest, IsRefusedWithItsLine) {
  std::string error;
  EXPECT_FALSE(IniDocument::Parse(GetParam().text, &error).has_value());
  EXPECT_EQ(error, GetParam().error);
}
INSTANTIATE_TEST_SUITE_P(All, BadIniTest, testing::ValuesIn(kBadInis),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IniDocumentTest, TextWritesCrLfLinesAndSetReplacesInPlace) {
  IniDocument document;
  IniSection& core = document.FindOrAdd("Core");
  core.Set("Student_ID", "s1");
  core.Set("Score", "1");
  // Set ignores case as well, but here the later value wins, while the entry keeps its place and
  // its first spelling.
  core.Set("score", "2");
  document.FindOrAdd("Core_Lesson").lines = {"a", "", "b"};
  // A section without content still writes its header.
  document.FindOrAdd("Core_Vendor");
  EXPECT_EQ(
      document.Text(),
      "[Core]\r\nStudent_ID=s1\r\nScore=2\r\n[Core_Lesson]\r\na\r\n\r\nb\r\n[Core_Vendor]\r\n");
}

TEST(IniDocumentTest, EmptyTextHasNoSections) {
  std::string error;
  // Blank lines do not count as text before the first section.
  auto document = IniDocument::Parse("\r\n \r\n", &error);
  ASSERT_TRUE(document.has_value());
  EXPECT_THAT(document->sections(), IsEmpty());
}

TEST(CrLfLinesTest, JoinAndSplitKeepEveryLine) {
  // The inner LF must survive, since only CR LF separates lines here. Four lines need three
  // breaks.
  std::vector<std::string> lines = {"", "a\nb", "", "c"};
  std::string joined = JoinCrLf(lines);
  EXPECT_EQ(joined, "\r\na\nb\r\n\r\nc");
  EXPECT_EQ(Strings(SplitCrLf(joined)), lines);
  EXPECT_THAT(SplitCrLf(""), IsEmpty());
}

}  // namespace
}  // namespace qv::cmi
