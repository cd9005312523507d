/*
 * Converts AICC number and duration texts to 32-bit integers and back. The duration reader is
 * built on the integer reader, which stops at the first character that is no digit, so each part
 * of h:m:s is read by handing over the text from that part onward. Nothing here keeps state or
 * reports bad input: unreadable text still yields a number.
 */
#include "lesson/field_text.h"

#include <cstdio>
#include <limits>

namespace qv {
namespace {

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// "%02ld" of one part of a duration; wide enough for any 32-bit number and its sign.
constexpr size_t kNumberBufferSize = 16;

std::string FormatTwoDigits(int32_t n) {
  char buffer[kNumberBufferSize];
  std::snprintf(buffer, sizeof buffer, "%02ld", static_cast<long>(n));
  return buffer;
}

}  // namespace

int32_t ReadIntegerText(std::string_view text) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  size_t at = 0;
  while (at < text.size() && IsCSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    // The cap stops at kMax + 1 because that value negated is exactly kMin: "-2147483648" reads in
    // full, while "2147483648" drops to kMax below.
    if (value > kMax + 1) value = kMax + 1;  // Stays beyond the range, without overflow.
  }
  if (negative) value = -value;
  if (value > kMax) return static_cast<int32_t>(kMax);
  if (value < kMin) return static_cast<int32_t>(kMin);
  return static_cast<int32_t>(value);
}

std::string FormatIntegerText(int32_t n) {
  char buffer[kNumberBufferSize];
  std::snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(n));
  return buffer;
}

int32_t ReadTimeText(std::string_view text) {
  const int64_t hours = ReadIntegerText(text);
  int64_t minutes = 0;
  int64_t seconds = 0;
  const size_t first = text.find(':');
  if (first != std::string_view::npos) {
    const std::string_view after_first = text.substr(first + 1);
    minutes = ReadIntegerText(after_first);
    const size_t second = after_first.find(':');
    if (second != std::string_view::npos) seconds = ReadIntegerText(after_first.substr(second + 1));
  }
  // Unsigned arithmetic makes an oversized total wrap, where signed overflow would be undefined; a
  // negative part still subtracts.
  const uint32_t total = static_cast<uint32_t>(hours) * 3600u +
                         static_cast<uint32_t>(minutes) * 60u + static_cast<uint32_t>(seconds);
  return static_cast<int32_t>(total);
}

std::string FormatTimeText(int32_t seconds) {
  const int32_t hours = seconds / 3600;
  // For 3723 seconds the hours are 1, the minutes 62 - 60 = 2 and the rest 3, giving "01:02:03".
  const int32_t minutes = seconds / 60 - 60 * hours;
  const int32_t rest = seconds % 60;
  return FormatTwoDigits(hours) + ":" + FormatTwoDigits(minutes) + ":" + FormatTwoDigits(rest);
}

}  // namespace qv
