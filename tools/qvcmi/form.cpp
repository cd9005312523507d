/*
 * Converts between form-encoded or URL-escaped text and plain bytes, and compares names without
 * regard to ASCII case. Parse splits a body at "&" and the first "=" before it decodes, so that an
 * escaped separator stays data, and one bad half refuses the whole body. The case helpers at the
 * end also serve the HTTP head and INI readers.
 */
#include "qvcmi/form.h"

#include <unordered_set>

#include "common/text.h"

namespace qv::cmi {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void AppendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kUpperHex[c >> 4];
  out += kUpperHex[c & 0x0F];
}

}  // namespace

// Works in one pass and never reads its own output again: "%41" gives 4 * 16 + 1 = 65, the letter
// A, while "%2541" gives the text "%41".
std::optional<std::string> FormDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text: "%4" at the end leaves 2 bytes, fewer than 3, and
      // fails before text[i + 2] is read.
      if (text.size() - i < 3) return std::nullopt;
      int high = HexDigitValue(text[i + 1]);
      int low = HexDigitValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      char decoded = static_cast<char>(high * 16 + low);
      if (decoded == '\0') return std::nullopt;
      out += decoded;
      i += 2;
    } else if (c == '\0') {
      return std::nullopt;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<FormFields> FormFields::Parse(std::string_view body) {
  FormFields form;
  // The names seen so far, lower case: a repeated name is found in constant time, so
  // that a form of many fields costs time in proportion to its length.
  std::unordered_set<std::string> seen;
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view pair = body.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    size_t equals = pair.find('=');
    // Without a "=", substr takes the whole pair as the name, and the value is empty.
    std::string_view raw_name = pair.substr(0, equals);
    std::string_view raw_value =
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    std::optional<std::string> name = FormDecode(raw_name);
    std::optional<std::string> value = FormDecode(raw_value);
    if (!name || !value) return std::nullopt;
    std::string lower = AsciiLower(*name);
    // Names are compared after decoding, so "a=1&%41=2" is refused as a repeat.
    if (!seen.insert(lower).second) return std::nullopt;
    form.fields_.emplace_back(std::move(lower), std::move(*value));
  }
  return form;
}

// The pointer leads into fields_ and lasts no longer than this object.
const std::string* FormFields::Find(std::string_view name) const {
  for (const auto& [field_name, value] : fields_) {
    if (EqualsIgnoreCase(field_name, name)) return &value;
  }
  return nullptr;
}

std::string FormEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      out += '+';
    } else if (IsAsciiAlnum(c) || c == '_' || c == '-') {
      out += ch;
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

std::string PathSegmentEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (IsAsciiAlnum(c) || c == '_' || c == '-' || c == '.' || c == '~') {
      out += ch;
    } else {
      // A "/" becomes "%2F" here and so does not begin a further segment.
      AppendEscaped(out, c);
    }
  }
  return out;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = tooltext::LowerAscii(c);
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return tooltext::EqualNoCaseAscii(a, b);
}

}  // namespace qv::cmi
