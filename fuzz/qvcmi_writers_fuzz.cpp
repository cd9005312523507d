// Fuzzes the forms in which qvcmi writes stored bytes, as properties of what each lets
// through: the code page conversion (UTF-8 out, and back), the HTML escape of the pages,
// the JSON string of the exports, the C escape of "qvcmi show" and the interactions CSV.
// The input is cut into texts, each a length byte and that many bytes; the first text
// goes through every escape, and all of them fill two interactions of a record for the
// CSV.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvcmi/export.h"
#include "qvcmi/interactions.h"
#include "qvcmi/pages.h"
#include "qvcmi/readable.h"
#include "qvcmi/show.h"

namespace {

using namespace qv::cmi;

[[noreturn]] void Fail() { std::abort(); }

void Check(bool holds) {
  if (!holds) Fail();
}

// The code points of a UTF-8 text; fails (aborts) on anything but shortest-form UTF-8
// of scalar values.
std::u32string DecodeUtf8(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80         ? 1
                    : (lead >> 5) == 6  ? 2
                    : (lead >> 4) == 14 ? 3
                    : (lead >> 3) == 30 ? 4
                                        : 0;
    Check(length != 0 && i + length <= text.size());
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      Check((next & 0xC0) == 0x80);
      c = (c << 6) | (next & 0x3F);
    }
    constexpr char32_t kShortest[5] = {0, 0, 0x80, 0x800, 0x10000};
    Check(c >= kShortest[length] && c <= 0x10FFFF && !(c >= 0xD800 && c < 0xE000));
    out += c;
    i += length;
  }
  return out;
}

std::u32string CodePageChars(std::string_view bytes) {
  std::u32string out;
  for (char c : bytes) out += CodePageChar(static_cast<unsigned char>(c));
  return out;
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The number of `digits` hexadecimal digits at text[at]; aborts when they are not.
unsigned Hex(std::string_view text, size_t at, size_t digits) {
  Check(at + digits <= text.size());
  unsigned value = 0;
  for (size_t k = 0; k < digits; ++k) {
    const int digit = HexValue(text[at + k]);
    Check(digit >= 0);
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

// Windows-1252 and UTF-8 both ways.
void CheckCodePage(std::string_view text) {
  const std::string utf8 = CodePageToUtf8(text);
  Check(DecodeUtf8(utf8) == CodePageChars(text));
  std::string problem;
  Check(Utf8ToCodePage(utf8, &problem) == std::optional<std::string>(std::string(text)));
  problem.clear();
  if (const std::optional<std::string> bytes = Utf8ToCodePage(text, &problem)) {
    Check(CodePageToUtf8(*bytes) == text);
  } else {
    Check(!problem.empty());
  }
}

// HTML: printable ASCII only, no markup character but in a character reference, and
// the references read back to no control character below 0x80. Text without control
// bytes reads back as its characters.
void CheckHtml(std::string_view text) {
  const std::string html = HtmlEscape(text);
  std::u32string shown;
  for (size_t i = 0; i < html.size(); ++i) {
    const auto byte = static_cast<unsigned char>(html[i]);
    Check(byte >= 0x20 && byte < 0x7F && byte != '<' && byte != '>' && byte != '"' && byte != '\'');
    if (byte != '&') {
      shown += byte;
      continue;
    }
    const size_t end = html.find(';', i);
    Check(end != std::string::npos);
    const std::string_view name(html.data() + i + 1, end - i - 1);
    char32_t c = 0;
    if (name == "amp") {
      c = '&';
    } else if (name == "lt") {
      c = '<';
    } else if (name == "gt") {
      c = '>';
    } else if (name == "quot") {
      c = '"';
    } else if (name == "#39") {
      c = '\'';
    } else {
      Check(name.size() >= 3 && name.size() <= 8 && name.substr(0, 2) == "#x");
      c = Hex(name, 2, name.size() - 2);
      Check(c >= 0x80);  // a reference stands for a byte of the code page's upper half
    }
    shown += c;
    i = end;
  }
  for (char32_t c : shown) Check(c >= 0x80 || !IsControl(c));
  bool plain = true;
  for (char32_t c : CodePageChars(text)) plain = plain && c >= 0x20 && c != 0x7F;
  if (plain) Check(shown == CodePageChars(text));
}

// JSON: ASCII without C0 controls in one string literal, which reads back as the text's characters.
void CheckJson(std::string_view text) {
  const std::string json = JsonString(text);
  Check(json.size() >= 2 && json.front() == '"' && json.back() == '"');
  std::u32string read;
  for (size_t i = 1; i + 1 < json.size(); ++i) {
    const auto byte = static_cast<unsigned char>(json[i]);
    Check(byte >= 0x20 && byte < 0x80 && byte != '"');  // DEL may stand as itself in JSON
    if (byte != '\\') {
      read += byte;
      continue;
    }
    Check(i + 2 < json.size());
    const char escape = json[++i];
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        read += static_cast<char32_t>(escape);
        break;
      case 'b':
        read += U'\b';
        break;
      case 'f':
        read += U'\f';
        break;
      case 'n':
        read += U'\n';
        break;
      case 'r':
        read += U'\r';
        break;
      case 't':
        read += U'\t';
        break;
      case 'u': {
        char32_t c = Hex(json, i + 1, 4);
        i += 4;
        // A surrogate pair for a character above the basic plane.
        if (c >= 0xD800 && c < 0xDC00) {
          Check(json.compare(i + 1, 2, "\\u") == 0);
          const char32_t low = Hex(json, i + 3, 4);
          Check(low >= 0xDC00 && low < 0xE000);
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        read += c;
        break;
      }
      default:
        Fail();
    }
  }
  Check(read == CodePageChars(text));
}

// "qvcmi show": no control byte below 0x80, and the escapes read back to the bytes; a
// quoted value holds no bare double quote.
void CheckShow(std::string_view text, bool quoted) {
  const std::string shown = ShowEscape(text, quoted);
  std::string read;
  for (size_t i = 0; i < shown.size(); ++i) {
    const auto byte = static_cast<unsigned char>(shown[i]);
    Check(byte >= 0x20 && byte != 0x7F);
    if (quoted) Check(byte != '"');
    if (byte != '\\') {
      read += shown[i];
      continue;
    }
    Check(i + 1 < shown.size());
    const char escape = shown[++i];
    if (escape == '\\' || escape == '"') {
      Check(escape == '\\' || quoted);
      read += escape;
    } else if (escape == 'r') {
      read += '\r';
    } else if (escape == 'n') {
      read += '\n';
    } else if (escape == 't') {
      read += '\t';
    } else {
      Check(escape == 'x');
      read += static_cast<char>(Hex(shown, i + 1, 2));
      i += 2;
    }
  }
  Check(read == text);
}

// Reads CSV as written: every field in double quotes with its quotes doubled, fields
// split by commas, each row ended by CR LF; aborts on anything else.
std::vector<std::vector<std::string>> ReadCsv(std::string_view csv) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  size_t i = 0;
  while (i < csv.size()) {
    Check(csv[i] == '"');
    std::string field;
    for (++i;; ++i) {
      Check(i < csv.size());
      if (csv[i] != '"') {
        field += csv[i];
      } else if (i + 1 < csv.size() && csv[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        break;
      }
    }
    ++i;  // the closing quote
    row.push_back(std::move(field));
    if (i < csv.size() && csv[i] == ',') {
      ++i;
      Check(i < csv.size());
      continue;
    }
    Check(csv.compare(i, 2, "\r\n") == 0);
    i += 2;
    rows.push_back(std::move(row));
    row.clear();
  }
  return rows;
}

// A written cell is the stored cell in UTF-8, allowing one byte before it (a writer may
// neutralise a cell that a spreadsheet would read as a formula).
void CheckCell(const std::string& written, const std::string& stored) {
  const std::string utf8 = CodePageToUtf8(stored);
  if (written == utf8) return;
  Check(written.size() == utf8.size() + 1 && written.compare(1, std::string::npos, utf8) == 0);
  const auto prefix = static_cast<unsigned char>(written[0]);
  Check(prefix != '"' && prefix != '\r' && prefix != '\n');
}

void CheckCsv(const std::vector<std::string>& texts) {
  CmiRecord record;
  size_t next = 0;
  auto take = [&]() -> std::string { return next < texts.size() ? texts[next++] : std::string(); };
  for (int n = 0; n < 2; ++n) {
    InteractionRecord interaction;
    for (std::string& field : interaction.fields) field = take();
    for (int k = 0; k < 2; ++k) {
      std::string name = take();
      interaction.custom.emplace_back(std::move(name), take());
    }
    record.interactions.push_back(std::move(interaction));
  }
  const std::vector<std::vector<std::string>> table = InteractionTable(record);
  const std::vector<std::vector<std::string>> read = ReadCsv(InteractionsCsv(record));
  Check(read.size() == table.size() && read.size() == record.interactions.size() + 1);
  for (size_t r = 0; r < table.size(); ++r) {
    Check(read[r].size() == table[r].size() && read[r].size() == table[0].size());
    for (size_t c = 0; c < table[r].size(); ++c) CheckCell(read[r][c], table[r][c]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> texts;
  for (size_t at = 0; at < size && texts.size() < 40;) {
    const size_t length = std::min<size_t>(data[at], size - at - 1);
    texts.emplace_back(reinterpret_cast<const char*>(data) + at + 1, length);
    at += 1 + length;
  }
  const std::string_view whole(reinterpret_cast<const char*>(data), size);
  for (std::string_view text : {whole, texts.empty() ? std::string_view() : texts[0]}) {
    CheckCodePage(text);
    CheckHtml(text);
    CheckJson(text);
    CheckShow(text, false);
    CheckShow(text, true);
  }
  CheckCsv(texts);
  return 0;
}
