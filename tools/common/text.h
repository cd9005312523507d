// Small text helpers that qvhost and qvcmi both use: ASCII case folding, and the
// backslash escape in which a text is shown, written to JSON or put in an HTML page
// (\\ \r \n \t, \" where a quote would end the text, and a numeric code for each other
// byte that would not read back as itself). Header-only, so that each tool builds it into
// its own library.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace qv::tooltext {

inline char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool EqualNoCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Appends `value` printed by `format` (such as "\\x%02X").
inline void AppendCode(std::string& out, const char* format, unsigned value) {
  char code[16];
  std::snprintf(code, sizeof code, format, value);
  out += code;
}

// Appends `text` escaped: a byte for which `special(out, ch)` holds is written by it;
// of the others, '\\', CR, LF and TAB as \\ \r \n \t; '"' as \" when `escape_quote`,
// else as itself; every other byte below 0x20, and each byte from 0x20 up for which
// `coded(byte)` holds, by `code(out, byte)`; the rest as themselves.
template <typename Special, typename Coded, typename Code>
void AppendEscapedWith(std::string& out, std::string_view text, Special special, bool escape_quote,
                       Coded coded, Code code) {
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (special(out, ch)) continue;
    switch (ch) {
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += escape_quote ? "\\\"" : "\"";
        break;
      default:
        if (byte < 0x20 || coded(byte)) {
          code(out, byte);
        } else {
          out += ch;
        }
    }
  }
}

// AppendEscapedWith without special bytes.
template <typename Coded, typename Code>
void AppendEscaped(std::string& out, std::string_view text, bool escape_quote, Coded coded,
                   Code code) {
  AppendEscapedWith(
      out, text, [](std::string&, char) { return false; }, escape_quote, coded, code);
}

}  // namespace qv::tooltext
