#include "web/message.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qv {
namespace {

// The password and its form encoding while a ScopedPasswordMask lives.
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

// The length of the masked text that begins `text` at `at`, or 0: a password, or the
// value of a "SignOn_Password=" field (the field's name is kept).
size_t MaskedLengthAt(std::string_view text, size_t at, size_t* kept) {
  *kept = 0;
  if (const size_t field = PasswordFieldLengthAt(text, at); field != 0) {
    *kept = kPasswordField.size();
    return field;
  }
  for (const std::string_view secret : g_masked) {
    if (!secret.empty() && text.substr(at).starts_with(secret)) return secret.size();
  }
  return 0;
}

// True when the text from `at` to its end begins one of the passwords.
bool EndsInPasswordPrefix(std::string_view text, size_t at) {
  const std::string_view tail = text.substr(at);
  for (const std::string_view secret : g_masked) {
    if (!secret.empty() && secret.size() > tail.size() && secret.starts_with(tail)) return true;
  }
  return false;
}

void Show(const char* text, bool cut, platform::MessageIcon icon) {
  if (text == nullptr) text = "";
  // A text with nothing to mask is shown whole, however long it is.
  if (!Masking() && std::string_view(text).find(kPasswordField) == std::string_view::npos) {
    platform::ShowMessageBox(text, kMessageCaption, icon);
    return;
  }
  char masked[kMaxMessageBufferSize];
  MaskPasswords(text, cut, masked, sizeof masked);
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
  const size_t kept = FormatInto(buffer, size, format, args);
  Show(buffer, kept == size - 1, icon);
}

}  // namespace

size_t MaskPasswords(std::string_view text, bool cut, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  MaskedText out(buffer, size);
  size_t plain_from = 0;
  for (size_t at = 0; at < text.size();) {
    size_t kept = 0;
    const size_t length = MaskedLengthAt(text, at, &kept);
    if (length != 0 || (cut && EndsInPasswordPrefix(text, at))) {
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

ScopedPasswordMask::ScopedPasswordMask(std::string_view password, std::string_view encoded_password)
    : previous_{g_masked[0], g_masked[1]} {
  g_masked[0] = password;
  g_masked[1] = encoded_password;
}

ScopedPasswordMask::~ScopedPasswordMask() {
  g_masked[0] = previous_[0];
  g_masked[1] = previous_[1];
}

void ShowMessage(const char* text, platform::MessageIcon icon) { Show(text, false, icon); }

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
