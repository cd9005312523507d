#include "web/message.h"

#include <cstdarg>
#include <cstdio>

namespace qv {
namespace {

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
  const size_t size = buffer_size < sizeof buffer ? buffer_size : sizeof buffer;
  FormatInto(buffer, size == 0 ? 1 : size, format, args);
  ShowMessage(buffer, icon);
}

}  // namespace

void ShowMessage(const char* text, platform::MessageIcon icon) {
  platform::ShowMessageBox(text == nullptr ? "" : text, kMessageCaption, icon);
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
