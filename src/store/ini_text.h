// The text rules that both backends of the CMI store follow (store/lan_store.h for the
// AICC files, store/web_store.h for the Web documents): lines and their ends, section
// headers, entries of keys, where a section lies, and the CR and LF conversions of the
// section texts that the lesson functions hand over and get back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "store/mem_handle.h"

namespace qv {

// The buffer of one value read with ProfileGet, NUL included.
inline constexpr uint32_t kValueBufferSize = 65535;
// A section body read with ProfileGetSection longer than this is cut.
inline constexpr size_t kMaxSectionLength = 30000;

// A copy of `text` in which every CR not followed by LF gets an LF after it; null for
// null text or when memory fails.
MemHandle CrToCrLf(const char* text);
// Removes every LF from the handle's string, in place.
void RemoveLineFeeds(MemHandle handle);
// Removes the CR and LF characters at the end of `text`, in place.
void TrimLineEnd(char* text);

}  // namespace qv

namespace qv::ini {

inline constexpr size_t kNotFound = std::string_view::npos;
// The line break that the store writes.
inline constexpr std::string_view kLineBreak = "\r\n";

inline std::string_view TextOrEmpty(const char* text) {
  return text == nullptr ? std::string_view() : text;
}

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

// Whether `a` and `b` are the same text but for ASCII case.
inline bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithNoCase(a, 0, b);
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

// How the lines of a text end. A file, and a document that holds no CR at all (a
// server that answers with LF line ends), ends a line at CR LF, CR alone or LF alone,
// as the platform's profile functions read files. A document that holds a CR has CR
// LF lines: a line ends at its CR, and a lone LF is part of the line (of a value, say).
enum class LineEnds { kAny, kCr };

inline LineEnds DocumentLineEnds(std::string_view text) {
  return text.find('\r') == kNotFound ? LineEnds::kAny : LineEnds::kCr;
}

// One line of a text: its characters run from `begin` up to `end`, where its line
// break (or the text) ends; `next` is the first character after that line break.
struct Line {
  size_t begin = 0;
  size_t end = 0;
  size_t next = 0;
};

// The line that begins at `at`.
inline Line LineAt(std::string_view text, size_t at, LineEnds ends) {
  Line line;
  line.begin = at;
  if (ends == LineEnds::kCr) {
    line.end = text.find('\r', at);
  } else {
    line.end = kNotFound;
    for (size_t i = at; i < text.size(); ++i) {
      if (IsLineBreak(text[i])) {
        line.end = i;
        break;
      }
    }
  }
  if (line.end == kNotFound) {
    line.end = line.next = text.size();
    return line;
  }
  line.next = line.end + 1;
  if (text[line.end] == '\r' && line.next < text.size() && text[line.next] == '\n') ++line.next;
  return line;
}

// The position just before the line break that ends the line before the one that
// begins at `line_begin` (which is not the first line).
inline size_t BreakBefore(std::string_view text, size_t line_begin) {
  if (line_begin >= 2 && text[line_begin - 1] == '\n' && text[line_begin - 2] == '\r') {
    return line_begin - 2;
  }
  return line_begin - 1;
}

// The blanks that may stand before the '[' of a header, as the profile functions allow.
inline bool IsLeadingBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a';
}

// The first character of the line that is not a blank (the line's end if none).
inline size_t FirstNonBlank(std::string_view text, const Line& line) {
  size_t at = line.begin;
  while (at < line.end && IsLeadingBlank(text[at])) ++at;
  return at;
}

// Where the '[' of a header on the line may stand: after blanks, and after line feeds.
// In a document of CR LF lines a line ends only at its CR, so the LF of a line that holds
// nothing else (CR LF LF) begins the line after it; the header that follows that LF
// stands at the start of a line all the same, as a '[' after CR or LF does.
inline size_t HeaderStart(std::string_view text, const Line& line) {
  size_t at = line.begin;
  while (at < line.end && (IsLeadingBlank(text[at]) || text[at] == '\n')) ++at;
  return at;
}

// Whether the line is a header line, which begins (after blanks) with '[': a section
// begins only at the start of a line, and ends before the next such line.
inline bool IsHeaderLine(std::string_view text, const Line& line) {
  const size_t at = HeaderStart(text, line);
  return at < line.end && text[at] == '[';
}

// Whether the line is the header "[section]": after blanks, a '[', the name compared
// without regard to case, and at once a ']'. No blanks are allowed inside.
inline bool IsHeaderOf(std::string_view text, const Line& line, std::string_view section) {
  const size_t at = HeaderStart(text, line);
  const size_t close = at + 1 + section.size();
  return at < line.end && text[at] == '[' && close < line.end &&
         StartsWithNoCase(text, at + 1, section) && text[close] == ']';
}

// The first header line of `section` in `text`; false when there is none. Only the
// first counts: a second section of the same name is never read.
inline bool FindHeader(std::string_view text, std::string_view section, LineEnds ends,
                       Line& header) {
  for (size_t at = 0; at < text.size(); at = header.next) {
    header = LineAt(text, at, ends);
    if (IsHeaderOf(text, header, section)) return true;
  }
  return false;
}

// Whether the line is an entry of `key`: the key at the line's start, compared without
// regard to case, followed at once by '='. Its value runs from after the '=' to the
// line's end.
inline bool IsEntryOf(std::string_view text, const Line& line, std::string_view key) {
  const size_t equals = line.begin + key.size();
  return equals < line.end && StartsWithNoCase(text, line.begin, key) && text[equals] == '=';
}

// Where the section to replace lies in `text`: the header's '[' (the end of the text for
// a new section) and the end of the old section (the CR before the next header, or the
// end of the text).
struct SectionSpan {
  size_t header = 0;
  size_t end = 0;
  bool is_new = true;
};

inline SectionSpan LocateSection(std::string_view text, std::string_view section, LineEnds ends) {
  SectionSpan span;
  Line line;
  if (!FindHeader(text, section, ends, line)) {
    span.header = span.end = text.size();
    return span;
  }
  span.is_new = false;
  span.header = HeaderStart(text, line);
  span.end = text.size();
  for (size_t at = line.next; at < text.size(); at = line.next) {
    line = LineAt(text, at, ends);
    if (IsHeaderLine(text, line)) {
      // The line break before the next header stays with it.
      span.end = BreakBefore(text, line.begin);
      break;
    }
  }
  return span;
}

}  // namespace qv::ini
