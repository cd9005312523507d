#include "web/url_codec.h"

#include <cstring>

namespace qv {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// Each encoded byte takes at most three characters.
constexpr size_t kEncodedWidth = 3;
constexpr size_t kHexPairLength = 2;

// Characters are compared as signed 8-bit values: bytes from 0x80 up are never
// letters or digits here.
constexpr bool PassesUnencoded(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         c == '-';
}

// Maps upper-case ASCII letters to lower case and leaves other characters alone.
char FoldUpper(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Clearing bit 0x20 makes both letter cases equal: "f" is 0x66, becomes 0x46, and less 0x37 gives
// 15.
int HexDigitValue(char c) {
  const int value = static_cast<signed char>(c);
  if (value >= 'A') return (value & ~0x20) - 0x37;
  return value - '0';
}

// The caller must ensure that the name fits into the text at pos; no bound is checked here.
bool NameMatchesAt(std::string_view text, size_t pos, std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    if (FoldUpper(text[pos + i]) != FoldUpper(name[i])) return false;
  }
  return true;
}

// Finds the first non-empty value of `name=`; `to_end` lets it run to the end of the
// text instead of stopping at "&" or CR.
bool FindValueIn(std::string_view text, std::string_view name, bool to_end,
                 std::string_view* value) {
  const size_t n = name.size();
  for (size_t p = 0; p + n < text.size(); ++p) {
    if (text[p + n] != '=' || !NameMatchesAt(text, p, name)) continue;
    const size_t start = p + n + 1;
    size_t end = text.size();
    if (!to_end) {
      const size_t stop = text.find_first_of("&\r", start);
      if (stop != std::string_view::npos) end = stop;
    }
    if (end > start) {
      *value = text.substr(start, end - start);
      return true;
    }
  }
  return false;
}

MemHandle FindValue(std::string_view text, std::string_view name, bool to_end) {
  std::string_view value;
  return FindValueIn(text, name, to_end, &value) ? MemFromText(value) : nullptr;
}

}  // namespace

// What each byte becomes: 0 when it is encoded as "%XX", else the one character that
// stands for it (a space's "+", the byte itself for one that passes).
struct EncodingTable {
  char single[256];
  constexpr EncodingTable() : single() {
    for (int byte = 0; byte < 256; ++byte) {
      const char c = static_cast<char>(byte);
      single[byte] = c == ' ' ? '+' : PassesUnencoded(c) ? c : '\0';
    }
  }
};
constexpr EncodingTable kEncoding;

char SingleFor(char c) { return kEncoding.single[static_cast<unsigned char>(c)]; }

size_t UrlEncodedLength(std::string_view text) {
  size_t length = 0;
  for (const char c : text) length += SingleFor(c) != '\0' ? 1 : kEncodedWidth;
  return length;
}

char* UrlEncodeTo(std::string_view text, char* dest) {
  for (const char c : text) {
    if (const char single = SingleFor(c); single != '\0') {
      *dest++ = single;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      *dest++ = '%';
      *dest++ = kHexDigits[byte >> 4];
      *dest++ = kHexDigits[byte & 0x0F];
    }
  }
  return dest;
}

MemHandle UrlEncode(std::string_view text) {
  if (text.size() > (UINT32_MAX - 1) / kEncodedWidth) return nullptr;
  MemHandle out = MemAlloc(static_cast<uint32_t>(kEncodedWidth * text.size() + 1));
  char* dest = MemLock(out);
  if (dest == nullptr) return nullptr;
  *UrlEncodeTo(text, dest) = '\0';
  MemUnlock(out);
  return out;
}

MemHandle UrlDecode(std::string_view text) {
  if (text.size() >= UINT32_MAX) return nullptr;
  // Decoding never lengthens a text, so the input length plus the NUL is enough.
  MemHandle out = MemAlloc(static_cast<uint32_t>(text.size() + 1));
  char* dest = MemLock(out);
  if (dest == nullptr) return nullptr;
  size_t at = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      dest[at++] = ' ';
    } else if (c == '%' && text.size() - i > kHexPairLength) {
      const uint8_t byte = HexPairValue(text[i + 1], text[i + 2]);
      // Skips the two digits; the loop's own step passes the "%".
      i += kHexPairLength;
      if (byte == 0) break;
      dest[at++] = static_cast<char>(byte);
    } else {
      dest[at++] = c;
    }
  }
  dest[at] = '\0';
  MemUnlock(out);
  return out;
}

uint8_t HexPairValue(char high, char low) {
  // The cast keeps the low 8 bits: "zz" gives 35 * 16 + 35 = 595, stored as 83.
  return static_cast<uint8_t>(HexDigitValue(high) * 16 + HexDigitValue(low));
}

MemHandle FindNameValue(std::string_view text, std::string_view name) {
  return FindValue(text, name, false);
}

bool FindNameValueIn(std::string_view text, std::string_view name, std::string_view* value) {
  return FindValueIn(text, name, false, value);
}

MemHandle FindNameValueToEnd(std::string_view text, std::string_view name) {
  return FindValue(text, name, true);
}

}  // namespace qv
