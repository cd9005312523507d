// Fuzzes qvcmi's form decoder on its own, with its encoders: no input may crash them;
// a decoded text holds no NUL byte; encoding a text and decoding it gives the text
// back; the encoders write only the bytes they say they pass and "%XX" escapes; and a
// parsed body, encoded again pair by pair, parses to the same pairs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "qvcmi/form.h"

namespace {

using namespace qv::cmi;

bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Every byte of `encoded` is one that `passes`, or starts an escape "%XX" of upper-case
// hexadecimal digits.
template <typename Passes>
void CheckEncoded(std::string_view encoded, Passes passes) {
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      if (i + 2 >= encoded.size() || !IsUpperHex(encoded[i + 1]) || !IsUpperHex(encoded[i + 2])) {
        std::abort();
      }
      i += 2;
    } else if (!passes(encoded[i])) {
      std::abort();
    }
  }
}

// The "%XX" escapes of a path segment read back (PathSegmentEncode has no decoder of its own).
std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool has_nul = text.find('\0') != std::string_view::npos;

  // Decoding.
  if (const std::optional<std::string> decoded = FormDecode(text)) {
    if (decoded->find('\0') != std::string::npos) std::abort();
    if (decoded->size() > text.size()) std::abort();
    if (FormDecode(FormEncode(*decoded)) != decoded) std::abort();
  } else if (!has_nul && text.find('%') == std::string_view::npos) {
    std::abort();  // only a "%" or a NUL can make a text undecodable
  }

  // Encoding, and the round trip of every text without a NUL.
  const std::string form = FormEncode(text);
  CheckEncoded(form, [](char c) { return IsAlnum(c) || c == '_' || c == '-' || c == '+'; });
  if (!has_nul && FormDecode(form) != std::optional<std::string>(text)) std::abort();
  const std::string segment = PathSegmentEncode(text);
  CheckEncoded(segment,
               [](char c) { return IsAlnum(c) || c == '_' || c == '-' || c == '.' || c == '~'; });
  if (PercentDecode(segment) != text) std::abort();

  // Case folding.
  const std::string lower = AsciiLower(text);
  if (lower.size() != text.size() || !EqualsIgnoreCase(lower, text)) std::abort();
  for (char c : lower) {
    if (c >= 'A' && c <= 'Z') std::abort();
  }

  // A body: names in lower case and given once, every value found by its name; the
  // pairs, encoded again, parse to themselves.
  if (const std::optional<FormFields> fields = FormFields::Parse(text)) {
    std::string again;
    for (const auto& [name, value] : fields->all()) {
      if (name != AsciiLower(name) || name.find('\0') != std::string::npos ||
          value.find('\0') != std::string::npos) {
        std::abort();
      }
      const std::string* found = fields->Find(name);
      if (found == nullptr || *found != value) std::abort();
      if (!again.empty()) again += '&';
      again += FormEncode(name) + '=' + FormEncode(value);
    }
    const std::optional<FormFields> reparsed = FormFields::Parse(again);
    if (!reparsed || reparsed->all() != fields->all()) std::abort();
  }
  return 0;
}
