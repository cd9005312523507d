/*
 * Builds a text by walking the pattern twice with the same routine, first to add up the lengths
 * and then to copy, so the block and the bytes written agree.
 */
#include "web/text_format.h"

#include <cstdint>
#include <cstring>

namespace qv {
namespace {

constexpr std::string_view kPlaceholder = "%s";

// Walks the pattern once, calling `piece` with every part of the result in order.
template <typename Piece>
void ForEachPiece(std::string_view pattern, std::initializer_list<std::string_view> texts,
                  Piece piece) {
  const std::string_view* next = texts.begin();
  size_t from = 0;
  // The bound includes the end itself, so a pattern that ends in "%s" finishes with one empty
  // piece.
  while (from <= pattern.size()) {
    const size_t at = pattern.find(kPlaceholder, from);
    if (at == std::string_view::npos) {
      piece(pattern.substr(from));
      return;
    }
    piece(pattern.substr(from, at - from));
    if (next != texts.end()) piece(*next++);
    from = at + kPlaceholder.size();
  }
}

}  // namespace

MemHandle FormatTexts(std::string_view pattern, std::initializer_list<std::string_view> texts) {
  size_t length = 0;
  // For "a%sb%s" with the single text "xy" the pieces add up to 4, and 5 bytes are allocated.
  ForEachPiece(pattern, texts, [&](std::string_view part) { length += part.size(); });
  if (length >= UINT32_MAX) return nullptr;
  MemHandle out = MemAlloc(static_cast<uint32_t>(length + 1));
  char* dest = MemLock(out);
  if (dest == nullptr) return nullptr;
  size_t at = 0;
  ForEachPiece(pattern, texts, [&](std::string_view part) {
    // An empty view may hold a null pointer, which memcpy must not be given.
    if (!part.empty()) std::memcpy(dest + at, part.data(), part.size());
    at += part.size();
  });
  dest[at] = '\0';
  MemUnlock(out);
  return out;
}

}  // namespace qv
