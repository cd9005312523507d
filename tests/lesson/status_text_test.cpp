// The status-word rules: which letters begin words, and how one status word is
// replaced by another, for texts of any length.
#include "lesson/status_text.h"

#include <gtest/gtest.h>

#include <string>

#include "store/allocator.h"
#include "store/mem_handle.h"

namespace qv {
namespace {

// Drives HasStatusLetter, ReplaceStatusWord and StatusAsWords from tables, one test per row. The
// rows of the first table ask whether a letter begins a word of a status. ReplaceCase rows serve
// two suites with largely the same inputs: one wants the text with letters and the caller's own
// blanks kept, the other wants the same rewrite spelled out in words. Long texts and a failing
// allocation stand apart, since they need built strings or the allocator hooks.
struct LetterCase {
  const char* name;
  const char* status;
  char letter;
  bool want;
};

// A word begins at the start of the text or after a character that is not a letter, so the c of
// "1c" and of "x-c" counts, but the c of "incomplete" follows an n and does not. Case is ignored:
// 'I' finds the i of "i,T".
const LetterCase kLetters[] = {
    {"first_word", "passed, logout", 'P', true},
    {"word_after_comma_blank", "passed, logout", 'L', true},
    {"inside_a_word_is_no_start", "incomplete", 'C', false},
    {"incomplete_is_started", "incomplete", 'I', true},
    {"second_word_after_blank", "not attempted", 'A', true},
    {"after_comma", "T,C", 'C', true},
    {"lower_case_matches", "i,T", 'I', true},
    {"after_hyphen", "x-c", 'C', true},
    {"after_digit", "1c", 'C', true},
    {"empty", "", 'C', false},
    {"not_present", "browsed", 'C', false},
};

class HasStatusLetterTest : public testing::TestWithParam<LetterCase> {};

TEST_P(HasStatusLetterTest, TestsWordBeginnings) {
  const LetterCase& c = GetParam();
  EXPECT_EQ(HasStatusLetter(c.status, c.letter), c.want);
}

// The row's name becomes the end of the test's name. GoogleTest accepts only letters, digits and
// underscores there, and no name twice in one suite.
INSTANTIATE_TEST_SUITE_P(All, HasStatusLetterTest, testing::ValuesIn(kLetters),
                         [](const auto& info) { return std::string(info.param.name); });

// `group` holds the letters whose word gives way to `letter`; words outside it stay. With
// kExitFlags, "I,T" and 'L' lose the T and keep the I.
struct ReplaceCase {
  const char* name;
  const char* status;
  char letter;
  const char* group;
  const char* want;
};

// The old word goes together with its comma and the new letter is put at the end: "I,T" with 'C'
// drops the I, keeps T and gives "T,C". Word starts are stricter here than for HasStatusLetter: a
// blank counts only after a comma, so "I T" holds no word T and becomes "I T,L". A text ending in
// a blank takes the letter without a comma.
const ReplaceCase kReplacements[] = {
    {"empty", "", 'C', kStatusLetters, "C"},
    {"whole_word", "incomplete", 'C', kStatusLetters, "C"},
    {"flag_added", "I", 'T', kExitFlags, "I,T"},
    {"flag_replaced", "I,T", 'L', kExitFlags, "I,L"},
    {"blank_after_comma_kept", "I, T", 'L', kExitFlags, "I, L"},
    {"letter_moves_to_end", "I,T", 'C', kStatusLetters, "T,C"},
    {"word_after_comma_blank", "passed, logout", 'T', kExitFlags, "passed, T"},
    {"no_word_of_group", "browsed", 'C', kStatusLetters, "browsed,C"},
    {"blank_alone_is_no_word_start", "I T", 'L', kExitFlags, "I T,L"},
    {"lower_case_letter_kept", "N", 'c', kStatusLetters, "c"},
    {"lower_case_word_found", "i,t", 'L', kExitFlags, "i,L"},
    {"middle_word_removed", "I,T,x", 'L', kExitFlags, "I,x,L"},
    {"text_ending_in_blank", "done ", 'C', kStatusLetters, "done C"},
};

class ReplaceStatusWordTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceStatusWordTest, RewritesStatus) {
  const ReplaceCase& c = GetParam();
  // The returned block belongs to the caller; UniqueMem frees it even when the assertion below
  // ends the test early.
  UniqueMem result(ReplaceStatusWord(c.status, c.letter, c.group));
  ASSERT_TRUE(result);
  EXPECT_EQ(result.str(), c.want);
}

INSTANTIATE_TEST_SUITE_P(All, ReplaceStatusWordTest, testing::ValuesIn(kReplacements),
                         [](const auto& info) { return std::string(info.param.name); });

// The same rewrite as the words that a Web session sends under the standard-HACP
// profile: items split at commas, a letter of the tables written as its word.
const ReplaceCase kWords[] = {
    {"empty", "", 'C', kStatusLetters, "completed"},
    {"whole_word", "incomplete", 'C', kStatusLetters, "completed"},
    {"flag_added", "I", 'T', kExitFlags, "incomplete,time-out"},
    {"flag_replaced", "I,T", 'L', kExitFlags, "incomplete,logout"},
    {"blank_after_comma_dropped", "I, T", 'L', kExitFlags, "incomplete,logout"},
    {"letter_moves_to_end", "I,T", 'C', kStatusLetters, "time-out,completed"},
    {"word_after_comma_blank", "passed, logout", 'T', kExitFlags, "passed,time-out"},
    {"no_word_of_group", "browsed", 'C', kStatusLetters, "browsed,completed"},
    {"lower_case_letter", "N", 'c', kStatusLetters, "completed"},
    {"lower_case_word_found", "i,t", 'L', kExitFlags, "incomplete,logout"},
    {"middle_word_removed", "I,T,x", 'L', kExitFlags, "incomplete,x,logout"},
    {"two_word_status_replaced_whole", "not attempted", 'f', kStatusLetters, "failed"},
    {"two_word_status_kept", "not attempted", 'T', kExitFlags, "not attempted,time-out"},
    {"hyphenated_exit_replaced_whole", "incomplete,time-out", 'L', kExitFlags, "incomplete,logout"},
    {"suspend_written_out", "I,S", 'p', kStatusLetters, "suspend,passed"},
    {"browsed_written_out", "b", 'T', kExitFlags, "browsed,time-out"},
    {"started", "", 'i', kStatusLetters, "incomplete"},
};

class StatusAsWordsTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(StatusAsWordsTest, RewritesStatusAsWords) {
  const ReplaceCase& c = GetParam();
  // Items are matched whole, so "not attempted" with 'f' becomes "failed" with no second word left
  // over. An item that is no table letter, like the x of "I,T,x", passes through unchanged.
  EXPECT_EQ(StatusAsWords(c.status, c.letter, c.group), c.want);
}

INSTANTIATE_TEST_SUITE_P(All, StatusAsWordsTest, testing::ValuesIn(kWords),
                         [](const auto& info) { return std::string(info.param.name); });

// Texts that do not fit a 100-byte block are rewritten whole, neither cut nor
// overflowing.
TEST(ReplaceStatusWordLongTest, KeepsLongTextWhole) {
  // With ",T" added, 97 gives 99 characters, which fill 100 bytes with the terminating null; 98 is
  // the first length to go beyond that.
  for (const size_t length : {97u, 98u, 99u, 100u, 250u, 5000u}) {
    const std::string status = std::string(length, 'x') + ",T";
    UniqueMem result(ReplaceStatusWord(status, 'L', kExitFlags));
    ASSERT_TRUE(result) << length;
    EXPECT_EQ(result.str(), std::string(length, 'x') + ",L") << length;
  }
  // No word of the group is present here, so the text grows by two characters instead of keeping
  // its length.
  const std::string plain(300, 'b');
  UniqueMem appended(ReplaceStatusWord(plain, 'C', kStatusLetters));
  EXPECT_EQ(appended.str(), plain + ",C");
}

TEST(ReplaceStatusWordMemoryTest, NullWhenMemoryFails) {
  alloc_test::Reset();
  alloc_test::FailAllocation(1, true);
  MemHandle result = ReplaceStatusWord("I", 'T', kExitFlags);
  alloc_test::Reset();
  EXPECT_EQ(result, nullptr);
  // The handle has no owner here, so a block returned against expectation is freed by hand; on the
  // expected path this passes null.
  MemFree(result);
}

}  // namespace
}  // namespace qv
