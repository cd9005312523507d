// Scanning helpers shared by the read and write sides of the store.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qv::ini {

inline constexpr size_t kNotFound = std::string_view::npos;

inline char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` at `at` begins with `prefix`, compared without regard to ASCII case.
inline bool StartsWithNoCase(std::string_view text, size_t at, std::string_view prefix) {
  if (at > text.size() || text.size() - at < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (LowerAscii(text[at + i]) != LowerAscii(prefix[i])) return false;
  }
  return true;
}

// The pieces joined into one string.
inline std::string Concat(std::initializer_list<std::string_view> pieces) {
  size_t length = 0;
  for (std::string_view piece : pieces) length += piece.size();
  std::string out;
  out.reserve(length);
  for (std::string_view piece : pieces) out.append(piece);
  return out;
}

inline bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// The position of the '[' of the first header "[section]" anywhere in `text`; the
// bracket need not begin a line and no blanks are allowed inside.
inline size_t FindHeader(std::string_view text, std::string_view section) {
  for (size_t at = text.find('['); at != kNotFound; at = text.find('[', at + 1)) {
    if (StartsWithNoCase(text, at + 1, section) && at + 1 + section.size() < text.size() &&
        text[at + 1 + section.size()] == ']') {
      return at;
    }
  }
  return kNotFound;
}

}  // namespace qv::ini
