// The two rules on AICC status texts: a status is words whose first letters carry the
// meaning ('incomplete', 'passed, logout', 'I,T'). The status letters "NICPF" and the
// exit flags "LT" are the two groups a lesson sets.
#pragma once

#include <string_view>

#include "store/mem_handle.h"

namespace qv {

// N not attempted, I incomplete, C completed, P passed, F failed.
inline constexpr char kStatusLetters[] = "NICPF";
// L logged out, T timed out.
inline constexpr char kExitFlags[] = "LT";

// Whether a word of `status` begins with `letter` (an upper-case ASCII letter), case
// ignored. A word begins at the start of the text and after any character that is not
// an ASCII letter.
bool HasStatusLetter(std::string_view status, char letter);

// `status` with its word of `group` removed (together with the non-letters after it)
// and `letter` appended, behind a comma when the remaining text ends in a letter. A
// word of the group is looked for only at the start of the text and after a comma
// (blanks may stand between). `letter` is written exactly as passed. Texts of any
// length are rewritten whole. Null when memory cannot be had.
MemHandle ReplaceStatusWord(std::string_view status, char letter, std::string_view group);

// Whether the statuses that the plug-in composes itself go out as AICC words: in a Web
// session under the standard-HACP profile, whose servers read the words (some of them
// only the words); LAN files and the default profile keep the letters.
bool StatusWordsWanted();

// The status as words: `status` split at its commas, the first item whose first letter
// is of `group` removed, `letter` appended as an item, and every item that is one
// status or exit letter written as its word (N not attempted, I incomplete, C completed,
// P passed, F failed, B browsed; T time-out, S suspend, L logout), the items joined by
// commas without blanks: "I" with T gives "incomplete,time-out", "not attempted" with c
// gives "completed".
std::string StatusAsWords(std::string_view status, char letter, std::string_view group);

// The status that a status call or an objective's flags compose: ReplaceStatusWord, or
// StatusAsWords when StatusWordsWanted. Null when memory cannot be had.
MemHandle ComposeStatus(std::string_view status, char letter, std::string_view group);

}  // namespace qv
