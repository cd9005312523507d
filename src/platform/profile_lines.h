// The lines of a profile file as the private-profile functions read them: shared by the
// POSIX read and the profile write of both builds.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace qv::platform::profile {

inline bool IsBlank(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x1A;
}

inline std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

inline char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// One line of the file: where its text lies and where its line break ends.
struct Line {
  size_t begin = 0;        // first byte of the line
  size_t end = 0;          // end of the text, before any NUL and the line break
  size_t next = 0;         // first byte after the line break
  bool has_break = false;  // whether a line break follows
};

// Splits at CR LF, LF or CR; a NUL ends the line's text.
inline bool NextLine(std::string_view text, size_t& at, Line& line) {
  if (at >= text.size()) return false;
  line.begin = at;
  const char* base = text.data();
  const size_t rest = text.size() - at;
  // The line ends at the first LF or at a CR before it, whichever comes first.
  const auto* lf = static_cast<const char*>(std::memchr(base + at, '\n', rest));
  const size_t lf_at = lf == nullptr ? text.size() : static_cast<size_t>(lf - base);
  const auto* cr = static_cast<const char*>(std::memchr(base + at, '\r', lf_at - at));
  size_t i = cr == nullptr ? lf_at : static_cast<size_t>(cr - base);
  const auto* nul = static_cast<const char*>(std::memchr(base + at, '\0', i - at));
  line.end = nul == nullptr ? i : static_cast<size_t>(nul - base);
  line.has_break = i < text.size();
  if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
    i += 2;
  } else if (i < text.size()) {
    ++i;
  }
  line.next = i;
  at = i;
  return true;
}

inline std::string_view LineText(std::string_view text, const Line& line) {
  return text.substr(line.begin, line.end - line.begin);
}

// The section name of a header line, or false when the line is no header.
inline bool HeaderName(std::string_view trimmed, std::string_view& name) {
  if (trimmed.empty() || trimmed.front() != '[') return false;
  const size_t close = trimmed.find_last_of(']');
  if (close == std::string_view::npos || close == 0) return false;
  name = Trim(trimmed.substr(1, close - 1));
  return true;
}

// Key and value of an entry line, or false when the line is no entry.
inline bool SplitEntry(std::string_view trimmed, std::string_view& key, std::string_view& value) {
  if (trimmed.empty() || trimmed.front() == ';') return false;
  const size_t equals = trimmed.find('=');
  if (equals == std::string_view::npos) return false;
  key = Trim(trimmed.substr(0, equals));
  value = Trim(trimmed.substr(equals + 1));
  return true;
}

}  // namespace qv::platform::profile
