/*
 * Tests and rewrites AICC status texts. A rewrite takes out at most one word of the given group
 * and puts the new letter at the end, so a word of another group, such as an exit flag, survives a
 * change of status. ComposeStatus chooses between two ways on each call, by the current dialect:
 * editing the text while keeping the other words as written, or splitting it into items and
 * joining them again as words.
 */
#include "lesson/status_text.h"

#include <algorithm>
#include <string>
#include <vector>

#include "lesson/field_text.h"
#include "store/server_profile.h"
#include "store/session_state.h"

namespace qv {

bool HasStatusLetter(std::string_view status, char letter) {
  for (size_t i = 0; i < status.size(); ++i) {
    // A blank or hyphen also starts a word here, unlike in ReplaceStatusWord: "time-out" answers
    // to both 'T' and 'O'.
    const bool word_start = i == 0 || !IsAsciiLetter(status[i - 1]);
    if (word_start && UpperAscii(status[i]) == letter) return true;
  }
  return false;
}

MemHandle ReplaceStatusWord(std::string_view status, char letter, std::string_view group) {
  // The end of the text stands for "no word found": both skips below then do nothing and the whole
  // status is kept.
  size_t word = status.size();
  bool word_start = true;
  for (size_t i = 0; i < status.size(); ++i) {
    const char c = status[i];
    // Blanks after a comma leave word_start set, so in "passed, logout" with group "LT" the match
    // is the 'l' at position 8.
    if (word_start && group.find(UpperAscii(c)) != std::string_view::npos) {
      word = i;
      break;
    }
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
  result.reserve(status.size() + 2);
  result.append(status.substr(0, word));
  result.append(status.substr(rest));
  // Text that already ends in a separator gets no second comma: "passed, logout" with T becomes
  // "passed, T", while "passed" becomes "passed,T".
  if (!result.empty() && IsAsciiLetter(result.back())) result.push_back(',');
  result.push_back(letter);
  return MemFromText(result);
}

namespace {

struct StatusWord {
  char letter;
  const char* word;
};

// The letters must be upper case, since AsWord raises an item's letter before comparing.
constexpr StatusWord kStatusWords[] = {
    {'N', "not attempted"}, {'I', "incomplete"}, {'C', "completed"},
    {'P', "passed"},        {'F', "failed"},     {'B', "browsed"},
    {'T', "time-out"},      {'S', "suspend"},    {'L', "logout"},
};

bool IsItemBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's text and is valid only as long as that text.
std::string_view TrimItem(std::string_view item) {
  while (!item.empty() && IsItemBlank(item.front())) item.remove_prefix(1);
  while (!item.empty() && IsItemBlank(item.back())) item.remove_suffix(1);
  return item;
}

// One item of a status: a letter of the table is written as its word.
std::string_view AsWord(std::string_view item) {
  if (item.size() != 1) return item;
  for (const StatusWord& entry : kStatusWords) {
    if (UpperAscii(item[0]) == entry.letter) return entry.word;
  }
  return item;
}

}  // namespace

bool StatusWordsWanted() { return Dialect().status_words; }

std::string StatusAsWords(std::string_view status, char letter, std::string_view group) {
  std::vector<std::string_view> items;
  bool replaced = false;
  // The bound includes size() so that the piece after the last comma is also visited; `at` then
  // becomes size() + 1 and ends the loop.
  for (size_t at = 0; at <= status.size();) {
    const size_t comma = std::min(status.find(',', at), status.size());
    const std::string_view item = TrimItem(status.substr(at, comma - at));
    at = comma + 1;
    // This also protects item.front() below, which needs a character.
    if (item.empty()) continue;
    // Only the first match goes: "I,P" with c and the status letters gives "passed,completed".
    if (!replaced && group.find(UpperAscii(item.front())) != std::string_view::npos) {
      replaced = true;
      continue;
    }
    items.push_back(item);
  }
  // `items` holds views, so this array has to live until the join below is done.
  const char new_item[] = {letter, '\0'};
  items.push_back(new_item);
  std::string result;
  for (const std::string_view item : items) {
    if (!result.empty()) result.push_back(',');
    result.append(AsWord(item));
  }
  return result;
}

MemHandle ComposeStatus(std::string_view status, char letter, std::string_view group) {
  if (!StatusWordsWanted()) return ReplaceStatusWord(status, letter, group);
  return MemFromText(StatusAsWords(status, letter, group));
}

}  // namespace qv
