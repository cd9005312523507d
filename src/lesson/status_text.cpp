/*
 * Scans status texts by the first letters of their words: one function tests for a letter, the
 * other cuts out one word and puts a new letter at the end.
 */
#include "lesson/status_text.h"

#include <string>

#include "lesson/field_text.h"

namespace qv {

bool HasStatusLetter(std::string_view status, char letter) {
  for (size_t i = 0; i < status.size(); ++i) {
    const bool word_start = i == 0 || !IsAsciiLetter(status[i - 1]);
    if (word_start && UpperAscii(status[i]) == letter) return true;
  }
  return false;
}

MemHandle ReplaceStatusWord(std::string_view status, char letter, std::string_view group) {
  // Stays at the end of the text when no word of the group is found; nothing is cut then and the
  // letter is just appended.
  size_t word = status.size();
  bool word_start = true;
  for (size_t i = 0; i < status.size(); ++i) {
    const char c = status[i];
    if (word_start && group.find(UpperAscii(c)) != std::string_view::npos) {
      word = i;
      break;
    }
    // Blanks leave word_start alone, so in "passed, logout" the letters tested are p and l.
    if (IsAsciiLetter(c)) {
      word_start = false;
    } else if (c == ',') {
      word_start = true;
    }
  }
  size_t rest = word;
  while (rest < status.size() && IsAsciiLetter(status[rest])) ++rest;
  while (rest < status.size() && !IsAsciiLetter(status[rest])) ++rest;

  std::string result;
  // Room for the comma and the letter.
  result.reserve(status.size() + 2);
  result.append(status.substr(0, word));
  result.append(status.substr(rest));
  if (!result.empty() && IsAsciiLetter(result.back())) result.push_back(',');
  result.push_back(letter);
  return MemFromText(result);
}

}  // namespace qv
