#include "hostlink/message.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qv {
namespace {

// The password and its form encoding while a ScopedPasswordMask lives. Process-wide on
// purpose: every message shown while a sign-on runs is masked, whichever layer shows it
// (the POST bridge, the reply checks), so the mask cannot live in one caller's object.
std::string_view g_masked[2];

bool Masking() { return !g_masked[0].empty() || !g_masked[1].empty(); }

// Appends to a NUL-terminated buffer, cut at its end.
class MaskedText {
 public:
  MaskedText(char* buffer, size_t size) : buffer_(buffer), size_(size) { buffer_[0] = '\0'; }
  void Append(std::string_view part) {
    const size_t room = size_ - 1 - at_;
    const size_t n = part.size() < room ? part.size() : room;
    if (n != 0) std::memcpy(buffer_ + at_, part.data(), n);
    at_ += n;
    buffer_[at_] = '\0';
  }
  size_t size() const { return at_; }

 private:
  char* buffer_;
  size_t size_;
  size_t at_ = 0;
};

// The length of the "SignOn_Password=" field that begins `text` at `at`, its value
// running to the next '&' or '"' or to the end of the text; 0 when no field begins there.
size_t PasswordFieldLengthAt(std::string_view text, size_t at) {
  if (at > text.size() || !text.substr(at).starts_with(kPasswordField)) return 0;
  const size_t value_end = text.find_first_of("&\"", at + kPasswordField.size());
  return (value_end == std::string_view::npos ? text.size() : value_end) - at;
}

// A range of a message, [from, to), that holds a text from outside the plug-in: what a
// "%s" of its format was given (a server's reply or error, an expression's text).
struct Quoted {
  size_t from;
  size_t to;
};

// The quoted ranges of a message, in order; a message has few conversions.
constexpr size_t kMaxQuoted = 8;
struct QuotedRanges {
  Quoted ranges[kMaxQuoted];
  size_t count = 0;
  // True when the range from `at` on, `length` long, lies inside one quoted range.
  bool Holds(size_t at, size_t length) const {
    for (size_t i = 0; i < count; ++i) {
      if (ranges[i].from <= at && at + length <= ranges[i].to) return true;
    }
    return false;
  }
};

// The whole text, quoted: what MaskPasswords masks when it is given no format.
QuotedRanges AllQuoted(std::string_view text) {
  QuotedRanges all;
  all.ranges[0] = {0, text.size()};
  all.count = 1;
  return all;
}

// The length of the masked text that begins `text` at `at`, or 0: the value of a
// "SignOn_Password=" field (the field's name is kept), or a password that stands inside
// a quoted range, never one made of the plug-in's own words.
size_t MaskedLengthAt(std::string_view text, size_t at, const QuotedRanges& quoted, size_t* kept) {
  *kept = 0;
  if (const size_t field = PasswordFieldLengthAt(text, at); field != 0) {
    *kept = kPasswordField.size();
    return field;
  }
  for (const std::string_view secret : g_masked) {
    if (!secret.empty() && text.substr(at).starts_with(secret) && quoted.Holds(at, secret.size())) {
      return secret.size();
    }
  }
  return 0;
}

// True when the text from `at` to its end is quoted and begins one of the passwords.
bool EndsInPasswordPrefix(std::string_view text, size_t at, const QuotedRanges& quoted) {
  const std::string_view tail = text.substr(at);
  if (!quoted.Holds(at, tail.size())) return false;
  for (const std::string_view secret : g_masked) {
    if (!secret.empty() && secret.size() > tail.size() && secret.starts_with(tail)) return true;
  }
  return false;
}

size_t MaskQuoted(std::string_view text, const QuotedRanges& quoted, bool cut, char* buffer,
                  size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  MaskedText out(buffer, size);
  size_t plain_from = 0;
  for (size_t at = 0; at < text.size();) {
    size_t kept = 0;
    const size_t length = MaskedLengthAt(text, at, quoted, &kept);
    if (length != 0 || (cut && EndsInPasswordPrefix(text, at, quoted))) {
      out.Append(text.substr(plain_from, at + kept - plain_from));
      out.Append(kPasswordMask);
      at = length != 0 ? at + length : text.size();
      plain_from = at;
    } else {
      ++at;
    }
  }
  out.Append(text.substr(plain_from));
  return out.size();
}

// A message formed from its format: the text as vsnprintf forms it into a buffer of
// `size` bytes, and which of its ranges the "%s" conversions put there.
struct FormedMessage {
  size_t length = 0;  // the characters kept
  bool cut = false;   // the text did not fit
  QuotedRanges quoted;
};

// Appends to `buffer` at `*at` what one conversion, `directive` (a NUL-terminated "%...c"),
// gives for the next arguments, as snprintf would; returns the characters it wanted.
size_t AppendConversion(char* buffer, size_t size, size_t at, const char* directive,
                        char conversion, const char* length, int star_count, va_list* args) {
  int stars[2] = {0, 0};
  for (int i = 0; i < star_count; ++i) stars[i] = va_arg(*args, int);
  char* out = buffer + at;
  const size_t room = size - at;
  const std::string_view modifier(length);
  auto put = [&](auto value) -> size_t {
    int wanted = 0;
    if (star_count == 2) {
      wanted = std::snprintf(out, room, directive, stars[0], stars[1], value);
    } else if (star_count == 1) {
      wanted = std::snprintf(out, room, directive, stars[0], value);
    } else {
      wanted = std::snprintf(out, room, directive, value);
    }
    return wanted < 0 ? 0 : static_cast<size_t>(wanted);
  };
  switch (conversion) {
    case 's':
      return put(va_arg(*args, const char*));
    case 'p':
      return put(va_arg(*args, void*));
    case 'c':
      return put(va_arg(*args, int));
    case 'd':
    case 'i':
      if (modifier == "l") return put(va_arg(*args, long));
      if (modifier == "ll") return put(va_arg(*args, long long));
      if (modifier == "z") return put(va_arg(*args, size_t));
      return put(va_arg(*args, int));
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      if (modifier == "l") return put(va_arg(*args, unsigned long));
      if (modifier == "ll") return put(va_arg(*args, unsigned long long));
      if (modifier == "z") return put(va_arg(*args, size_t));
      return put(va_arg(*args, unsigned int));
    default:
      return put(va_arg(*args, double));
  }
}

// Forms the text of `format` into `buffer` of `size` bytes (size > 0), piece by piece
// with snprintf, so that the bytes are those of vsnprintf and the ranges of the "%s"
// conversions are known.
FormedMessage FormMessage(char* buffer, size_t size, const char* format, va_list args) {
  FormedMessage formed;
  buffer[0] = '\0';
  if (format == nullptr) return formed;
  va_list rest;
  va_copy(rest, args);
  size_t at = 0;  // the characters kept so far
  auto advance = [&](size_t wanted) {
    const size_t room = size - 1 - at;
    if (wanted > room) formed.cut = true;
    at += wanted < room ? wanted : room;
    buffer[at] = '\0';
  };
  for (const char* p = format; *p != '\0';) {
    if (*p != '%') {
      const char* next = std::strchr(p, '%');
      const size_t n = next == nullptr ? std::strlen(p) : static_cast<size_t>(next - p);
      const size_t room = size - 1 - at;
      std::memcpy(buffer + at, p, n < room ? n : room);
      advance(n);
      p += n;
      continue;
    }
    // One conversion: flags, width, precision, length, conversion letter.
    char directive[32];
    size_t conversion_length = 0;
    int star_count = 0;
    const char* q = p + 1;
    while (*q != '\0' && std::strchr("-+ #0", *q) != nullptr) ++q;
    auto take_number = [&] {
      if (*q == '*') {
        ++star_count;
        ++q;
      } else {
        while (*q >= '0' && *q <= '9') ++q;
      }
    };
    take_number();
    if (*q == '.') {
      ++q;
      take_number();
    }
    const char* length_from = q;
    while (*q != '\0' && std::strchr("hlLzjt", *q) != nullptr) ++q;
    char length[4] = {};
    const size_t length_size = static_cast<size_t>(q - length_from);
    std::memcpy(length, length_from, length_size < sizeof length ? length_size : 3);
    const char conversion = *q;
    if (conversion == '\0') break;
    conversion_length = static_cast<size_t>(q + 1 - p);
    if (conversion_length >= sizeof directive) break;
    std::memcpy(directive, p, conversion_length);
    directive[conversion_length] = '\0';
    p = q + 1;
    if (conversion == '%') {
      const size_t room = size - 1 - at;
      if (room > 0) buffer[at] = '%';
      advance(1);
      continue;
    }
    const size_t from = at;
    advance(AppendConversion(buffer, size, at, directive, conversion, length, star_count, &rest));
    if (conversion == 's' && at > from && formed.quoted.count < kMaxQuoted) {
      formed.quoted.ranges[formed.quoted.count++] = {from, at};
    }
  }
  va_end(rest);
  formed.length = at;
  return formed;
}

void ShowMasked(const char* text, size_t length, const QuotedRanges& quoted, bool cut,
                platform::MessageIcon icon) {
  // A text with nothing to mask is shown whole, however long it is.
  const std::string_view view(text, length);
  if ((!Masking() || quoted.count == 0) && view.find(kPasswordField) == std::string_view::npos) {
    platform::ShowMessageBox(text, kMessageCaption, icon);
    return;
  }
  char masked[kMaxMessageBufferSize];
  MaskQuoted(view, quoted, cut, masked, sizeof masked);
  platform::ShowMessageBox(masked, kMessageCaption, icon);
}

size_t FormatInto(char* buffer, size_t size, const char* format, va_list args) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  if (format == nullptr) return 0;
  const int wanted = std::vsnprintf(buffer, size, format, args);
  if (wanted < 0) {
    buffer[0] = '\0';
    return 0;
  }
  const auto kept = static_cast<size_t>(wanted);
  return kept < size ? kept : size - 1;
}

void ShowFormatted(size_t buffer_size, platform::MessageIcon icon, const char* format,
                   va_list args) {
  char buffer[kMaxMessageBufferSize];
  size_t size = buffer_size < sizeof buffer ? buffer_size : sizeof buffer;
  if (size == 0) size = 1;
  const FormedMessage formed = FormMessage(buffer, size, format, args);
  ShowMasked(buffer, formed.length, formed.quoted, formed.cut, icon);
}

}  // namespace

size_t MaskPasswords(std::string_view text, bool cut, char* buffer, size_t size) {
  return MaskQuoted(text, AllQuoted(text), cut, buffer, size);
}

ScopedPasswordMask::ScopedPasswordMask(std::string_view password, std::string_view encoded_password)
    : previous_{g_masked[0], g_masked[1]} {
  g_masked[0] = password;
  g_masked[1] = encoded_password;
}

ScopedPasswordMask::~ScopedPasswordMask() {
  g_masked[0] = previous_[0];
  g_masked[1] = previous_[1];
}

void ShowMessage(const char* text, platform::MessageIcon icon) {
  if (text == nullptr) text = "";
  ShowMasked(text, std::strlen(text), QuotedRanges{}, false, icon);
}

size_t FormatMessageText(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t kept = FormatInto(buffer, size, format, args);
  va_end(args);
  return kept;
}

void ShowMessageFormat(platform::MessageIcon icon, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ShowFormatted(kMessageBufferSize, icon, format, args);
  va_end(args);
}

void ShowMessageFormatSized(size_t buffer_size, platform::MessageIcon icon, const char* format,
                            ...) {
  va_list args;
  va_start(args, format);
  ShowFormatted(buffer_size, icon, format, args);
  va_end(args);
}

}  // namespace qv
