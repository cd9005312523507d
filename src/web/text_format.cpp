#include "web/text_format.h"

#include <cstdint>
#include <cstring>

#include "web/url_codec.h"

namespace qv {
namespace {

constexpr std::string_view kPlaceholder = "%s";

// Walks the pattern once, calling `piece` with every part of the result in order, and
// with whether the part is the last of `texts`.
template <typename Piece>
void ForEachPiece(std::string_view pattern, std::initializer_list<std::string_view> texts,
                  Piece piece) {
  const std::string_view* next = texts.begin();
  size_t from = 0;
  while (from <= pattern.size()) {
    const size_t at = pattern.find(kPlaceholder, from);
    if (at == std::string_view::npos) {
      piece(pattern.substr(from), false);
      return;
    }
    piece(pattern.substr(from, at - from), false);
    if (next != texts.end()) {
      const bool last = next + 1 == texts.end();
      piece(*next++, last);
    }
    from = at + kPlaceholder.size();
  }
}

}  // namespace

MemHandle FormatTextsEncodingLast(std::string_view pattern,
                                  std::initializer_list<std::string_view> texts) {
  size_t length = 0;
  ForEachPiece(pattern, texts, [&](std::string_view part, bool encoded) {
    length += encoded ? UrlEncodedLength(part) : part.size();
  });
  if (length >= UINT32_MAX) return nullptr;
  MemHandle out = MemAlloc(static_cast<uint32_t>(length + 1));
  char* dest = MemLock(out);
  if (dest == nullptr) return nullptr;
  size_t at = 0;
  ForEachPiece(pattern, texts, [&](std::string_view part, bool encoded) {
    if (encoded) {
      at = static_cast<size_t>(UrlEncodeTo(part, dest + at) - dest);
      return;
    }
    if (!part.empty()) std::memcpy(dest + at, part.data(), part.size());
    at += part.size();
  });
  dest[at] = '\0';
  MemUnlock(out);
  return out;
}

MemHandle FormatTexts(std::string_view pattern, std::initializer_list<std::string_view> texts) {
  size_t length = 0;
  ForEachPiece(pattern, texts, [&](std::string_view part, bool) { length += part.size(); });
  if (length >= UINT32_MAX) return nullptr;
  MemHandle out = MemAlloc(static_cast<uint32_t>(length + 1));
  char* dest = MemLock(out);
  if (dest == nullptr) return nullptr;
  size_t at = 0;
  ForEachPiece(pattern, texts, [&](std::string_view part, bool) {
    if (!part.empty()) std::memcpy(dest + at, part.data(), part.size());
    at += part.size();
  });
  dest[at] = '\0';
  MemUnlock(out);
  return out;
}

}  // namespace qv
