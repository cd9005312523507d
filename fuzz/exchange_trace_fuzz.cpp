// Fuzzes the line that "qvcmi serve --log-exchanges" writes for each request. The input
// is cut into the texts of the line (command, student, lesson, session id, error text,
// note), each a length byte and that many bytes, then eight bytes for the time. The
// line must be one line of UTF-8 without a control character, show each text as its
// escape, and each escape must read back to the stored bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvcmi/protocol.h"
#include "qvcmi/readable.h"

namespace {

using namespace qv::cmi;

void Check(bool holds) {
  if (!holds) std::abort();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The stored bytes that an escaped text stands for: the escapes \\ \r \n \t \xNN, and
// between them UTF-8 of the code page. Aborts on anything else.
std::string ReadBack(std::string_view shown) {
  std::string bytes;
  size_t at = 0;
  while (at < shown.size()) {
    const size_t escape = shown.find('\\', at);
    const std::string_view plain = shown.substr(at, escape - at);
    std::string problem;
    const std::optional<std::string> converted = Utf8ToCodePage(plain, &problem);
    Check(converted.has_value());
    bytes += *converted;
    if (escape == std::string_view::npos) break;
    Check(escape + 1 < shown.size());
    switch (shown[escape + 1]) {
      case '\\':
        bytes += '\\';
        at = escape + 2;
        break;
      case 'r':
        bytes += '\r';
        at = escape + 2;
        break;
      case 'n':
        bytes += '\n';
        at = escape + 2;
        break;
      case 't':
        bytes += '\t';
        at = escape + 2;
        break;
      case 'x': {
        Check(escape + 3 < shown.size());
        const int high = HexValue(shown[escape + 2]);
        const int low = HexValue(shown[escape + 3]);
        Check(high >= 0 && low >= 0);
        bytes += static_cast<char>(high * 16 + low);
        at = escape + 4;
        break;
      }
      default:
        std::abort();
    }
  }
  return bytes;
}

// No C0 control, DEL or C1 control (UTF-8 0xC2 0x80 to 0xC2 0x9F) in a line of valid UTF-8.
void CheckClean(std::string_view line) {
  std::string problem;
  Check(Utf8ToCodePage(line, &problem).has_value());  // every character one of the code page
  for (size_t i = 0; i < line.size(); ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    Check(byte >= 0x20 && byte != 0x7F);
    if (byte == 0xC2 && i + 1 < line.size()) {
      const auto next = static_cast<unsigned char>(line[i + 1]);
      Check(next < 0x80 || next >= 0xA0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> texts;
  size_t at = 0;
  while (at < size && texts.size() < 6) {
    const size_t length = std::min<size_t>(data[at], size - at - 1);
    texts.emplace_back(reinterpret_cast<const char*>(data) + at + 1, length);
    at += 1 + length;
  }
  texts.resize(6);
  int64_t number = 0;
  std::memcpy(&number, data + at, std::min(size - at, sizeof number));

  for (const std::string& text : texts) {
    const std::string shown = ExchangeTraceText(text);
    CheckClean(shown);
    Check(ReadBack(shown) == text);
  }

  ExchangeEntry entry;
  entry.at_ms = number;
  entry.command = texts[0];
  entry.error = static_cast<int>(number >> 32);
  entry.error_text = texts[4];
  entry.duration_ms = number;
  entry.note = texts[5];
  const Session session{texts[3], texts[1], texts[2], static_cast<int>(number), true};
  for (const Session* with : {&session, static_cast<const Session*>(nullptr)}) {
    const std::string line = ExchangeTraceLine(entry, with);
    CheckClean(line);
    Check(line.find(' ' + ExchangeTraceText(entry.command) + ' ') != std::string::npos);
    if (with != nullptr) {
      Check(line.find(" student=" + ExchangeTraceText(session.student_id) + " lesson=" +
                      ExchangeTraceText(session.lesson_id) + " attempt=") != std::string::npos);
      Check(line.find(" session=" + ExchangeTraceText(session.id.substr(0, 6)) + "...") !=
            std::string::npos);
    }
    if (!entry.note.empty()) {
      const std::string note = " [" + ExchangeTraceText(entry.note) + ']';
      Check(line.size() >= note.size() &&
            line.compare(line.size() - note.size(), note.size(), note) == 0);
    }
  }
  return 0;
}
