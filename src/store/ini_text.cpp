#include "store/ini_text.h"

#include <cstring>
#include <string>
#include <string_view>

namespace qv {

using ini::IsLineBreak;

MemHandle CrToCrLf(const char* text) {
  if (text == nullptr) return nullptr;
  const std::string_view in = text;
  std::string out;
  out.reserve(in.size() + 16);
  for (size_t i = 0; i < in.size(); ++i) {
    out += in[i];
    if (in[i] == '\r' && (i + 1 == in.size() || in[i + 1] != '\n')) out += '\n';
  }
  return MemFromText(out);
}

void RemoveLineFeeds(MemHandle handle) {
  char* text = MemLock(handle);
  if (text == nullptr) return;
  const uint32_t size = MemSize(handle);
  uint32_t out = 0;
  for (uint32_t i = 0; i < size && text[i] != '\0'; ++i) {
    if (text[i] != '\n') text[out++] = text[i];
  }
  if (out < size) std::memset(text + out, 0, 1);
  MemUnlock(handle);
}

void TrimLineEnd(char* text) {
  if (text == nullptr) return;
  size_t length = std::strlen(text);
  while (length > 0 && IsLineBreak(text[length - 1])) text[--length] = '\0';
}

}  // namespace qv
