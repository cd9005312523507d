// The text forms of the AICC fields: integers ("%ld") and durations
// ("%02ld:%02ld:%02ld"), read leniently and written exactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

inline bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

inline char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// A decimal integer at the start of `text`: leading white space skipped, an optional
// sign, then digits up to the first other character. No digits reads as 0; a number
// beyond the 32-bit range reads as the nearest end of the range.
int32_t ReadIntegerText(std::string_view text);

// "%ld" of `n`.
std::string FormatIntegerText(int32_t n);

// A duration 'h:m:s' in seconds: the integer at the start, the one after the first
// colon as minutes and the one after the second colon as seconds; missing parts are 0
// and the total wraps as 32-bit arithmetic does.
int32_t ReadTimeText(std::string_view text);

// `seconds` as "%02ld:%02ld:%02ld" of hours, minutes and seconds, divided with
// truncation toward zero; the hours have no upper bound.
std::string FormatTimeText(int32_t seconds);

}  // namespace qv
