/*
 * Turns stored lesson bytes into readable UTF-8 and words, and typed UTF-8 back into stored bytes.
 * Nothing here keeps state: each function works on its arguments, so calls may come in any order.
 * Decoding looks a byte up and encodes the result; encoding decodes one character at a time and
 * searches the same table backwards. AICC values take one of two routes: statuses and exits go by
 * first letter, results and interaction types by a lone letter or the whole word. The word
 * functions do not convert the code page, so text they pass through is still in the bytes it came
 * in.
 */
#include "qvcmi/readable.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace qv::cmi {
namespace {

// Windows-1252 bytes 0x80 to 0x9F; the undefined five keep their C1 code point.
constexpr char32_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Writes one to three bytes, enough for code points below 0x10000; the table above stays below
// that. U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The next character of UTF-8 text at *pos, or nothing on a bad sequence.
std::optional<char32_t> NextUtf8(std::string_view text, size_t* pos) {
  // *pos must be inside the text. It moves only on success, so after a failure it still points at
  // the bad sequence.
  const unsigned char lead = static_cast<unsigned char>(text[*pos]);
  // Continuation bytes (0x80 to 0xBF) cannot lead, C0 and C1 could only begin overlong forms, and
  // F5 upwards would pass U+10FFFF; all get length 0.
  size_t length = lead < 0x80                   ? 1
                  : lead >= 0xC2 && lead < 0xE0 ? 2
                  : lead >= 0xE0 && lead < 0xF0 ? 3
                  : lead >= 0xF0 && lead < 0xF5 ? 4
                                                : 0;
  if (length == 0 || *pos + length > text.size()) return std::nullopt;
  // The shift leaves just the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07
  // for four.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[*pos + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (next & 0x3F);
  }
  constexpr char32_t kShortest[5] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms (E0 80 80 decodes to 0, below 0x800), values past Unicode's end, and
  // surrogates.
  if (c < kShortest[length] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return std::nullopt;
  *pos += length;
  return c;
}

struct Code {
  char letter;
  std::string_view text;
};

// A value that matches no code is returned with its own case, not the lowered copy.
std::string Spelled(std::string_view value, std::initializer_list<Code> codes) {
  std::string lower(value);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The letter alone or the word itself: "closed" is not "completed".
  for (const Code& code : codes) {
    if ((lower.size() == 1 && lower[0] == code.letter) || lower == code.text) {
      return std::string(code.text);
    }
  }
  return std::string(value);
}

}  // namespace

char32_t CodePageChar(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0) return kHighControls[byte - 0x80];
  return byte;
}

std::string CodePageToUtf8(std::string_view bytes) {
  std::string out;
  // Only a lower bound: a byte from 0x80 up grows to two or three.
  out.reserve(bytes.size());
  for (char c : bytes) AppendUtf8(out, CodePageChar(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::string> Utf8ToCodePage(std::string_view utf8, std::string* problem) {
  std::string out;
  size_t pos = 0;
  while (pos < utf8.size()) {
    std::optional<char32_t> c = NextUtf8(utf8, &pos);
    if (!c) {
      *problem = "not UTF-8";
      return std::nullopt;
    }
    // Here code point and byte are equal. U+0080 to U+009F must go through the table instead:
    // U+0081 is found there, but U+0080 is not, since byte 0x80 means U+20AC.
    if (*c < 0x80 || (*c >= 0xA0 && *c < 0x100)) {
      out += static_cast<char>(*c);
      continue;
    }
    int found = -1;
    for (int i = 0; i < 32 && found < 0; ++i) {
      if (kHighControls[i] == *c) found = i;
    }
    if (found < 0) {
      // The longest name, "U+10FFFF", takes nine bytes with its terminator.
      char name[16];
      std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(*c));
      *problem = name;
      return std::nullopt;
    }
    out += static_cast<char>(0x80 + found);
  }
  return out;
}

namespace {

// The word of an AICC code that the first letter of `value` (after blanks) gives.
std::optional<std::string> FirstLetterWord(std::string_view value,
                                           std::initializer_list<Code> codes) {
  // Unlike Spelled, whatever follows the first letter is ignored, so "closed" reads as "completed"
  // here.
  const size_t first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  char letter = value[first];
  if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
  for (const Code& code : codes) {
    if (code.letter == letter) return std::string(code.text);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> AiccStatusWord(std::string_view status) {
  return FirstLetterWord(status, {{'p', "passed"},
                                  {'f', "failed"},
                                  {'c', "completed"},
                                  {'i', "incomplete"},
                                  {'b', "browsed"},
                                  {'n', "not attempted"}});
}

std::optional<std::string> AiccExitWord(std::string_view exit) {
  return FirstLetterWord(exit, {{'l', "logout"}, {'t', "time-out"}, {'s', "suspend"}});
}

std::string LessonStatusText(std::string_view status) {
  return AiccStatusWord(status).value_or(std::string(status));
}

// Either part may be missing: "x" with "t" gives "x (not an AICC status), exit time-out", and an
// empty status with "s" gives "exit suspend".
std::string StatusReport(std::string_view status, std::string_view exit) {
  std::string out;
  if (std::optional<std::string> word = AiccStatusWord(status)) {
    out = *word;
  } else if (!status.empty()) {
    out = std::string(status) + " (" + std::string(kNotAiccStatus) + ')';
  }
  if (exit.find_first_not_of(" \t") == std::string_view::npos) return out;
  if (!out.empty()) out += ", ";
  if (std::optional<std::string> word = AiccExitWord(exit)) return out + "exit " + *word;
  return out + "exit " + std::string(exit) + " (not an AICC exit)";
}

std::string ResultText(std::string_view result) {
  return Spelled(result,
                 {{'c', "correct"}, {'w', "wrong"}, {'u', "unanticipated"}, {'n', "neutral"}});
}

std::string InteractionTypeText(std::string_view type) {
  return Spelled(type, {{'t', "true-false"},
                        {'c', "choice"},
                        {'f', "fill-in"},
                        {'m', "matching"},
                        {'p', "performance"},
                        {'s', "sequencing"},
                        {'l', "likert"},
                        {'n', "numeric"}});
}

bool IsCorrectResult(std::string_view result) { return ResultText(result) == "correct"; }

// "<2>Hi<cr>there<e.2>" gives number 2 and "Hi", a line feed, "there".
CommentText DecodeComment(std::string_view line) {
  CommentText out;
  std::string_view body = line;
  if (line.size() >= 2 && line.front() == '<') {
    int64_t number = 0;
    const char* begin = line.data() + 1;
    auto [end, error] = std::from_chars(begin, line.data() + line.size(), number);
    if (error == std::errc() && end != begin && *end == '>') {
      // Built from the digits as written, so "<01>" is closed by "<e.01>" and not by "<e.1>".
      const std::string closing = "<e." + std::string(begin, end) + ">";
      const size_t open_length = static_cast<size_t>(end - line.data()) + 1;
      // The length test keeps the two marks from overlapping and the subtraction below from
      // wrapping; "<1><e.1>" just fits, with an empty body.
      if (line.size() >= open_length + closing.size() &&
          line.substr(line.size() - closing.size()) == closing) {
        out.number = number;
        body = line.substr(open_length, line.size() - open_length - closing.size());
      }
    }
  }
  constexpr std::string_view kBreak = "<cr>";
  for (size_t i = 0; i < body.size();) {
    // Matched in lower case only, and in unmarked lines too. Near the end substr returns a shorter
    // piece, which cannot match.
    if (body.substr(i, kBreak.size()) == kBreak) {
      out.text += '\n';
      i += kBreak.size();
    } else {
      out.text += body[i++];
    }
  }
  return out;
}

std::string AttemptStateText(const AttemptResult& attempt) {
  // While an attempt is open only its status counts; closed_by is not looked at.
  if (attempt.open) {
    const std::string status = LessonStatusText(attempt.lesson_status.value_or(""));
    return status == "passed" || status == "failed" || status == "completed" ? "finished"
                                                                             : "in progress";
  }
  const std::string closed_by = attempt.closed_by.value_or("");
  if (closed_by == kClosedByLogOff) return "logged off";
  if (closed_by == kClosedByExitAu) return "exited";
  if (closed_by == kClosedByIdle) return "ended (idle)";
  return "closed";
}

std::string UtcTimeText(int64_t unix_ms) {
  // Whole seconds only: 1500 ms shows as second 1.
  const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm parts{};
  // Fills the caller's struct, where gmtime would share one static buffer between threads.
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

}  // namespace qv::cmi
