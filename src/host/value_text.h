// How the plug-in reads the text of a host value: its length first (without the NUL),
// then the text into a zero-filled buffer of two bytes more (its NUL and a spare zero),
// of which the host is told one byte more than the length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

inline constexpr uint32_t kHostTextBufferExtra = 2;
inline constexpr uint32_t kHostTextCapacityExtra = 1;
// The longest text whose buffer and capacity still fit the host's 32-bit lengths.
inline constexpr uint32_t kMaxHostTextLength = UINT32_MAX - kHostTextBufferExtra;

// The text of `length` bytes in a buffer from `allocate(bytes)`, filled by
// `copy(buffer, capacity)`, which returns false when it could not copy; an empty Buffer
// when the length is too long, the allocation fails or the copy could not be made.
template <typename Buffer, typename Allocate, typename Copy>
Buffer ReadHostText(uint32_t length, Allocate allocate, Copy copy) {
  if (length > kMaxHostTextLength) return Buffer();
  Buffer buffer = allocate(static_cast<size_t>(length) + kHostTextBufferExtra);
  if (!buffer) return Buffer();
  if (!copy(buffer, length + kHostTextCapacityExtra)) return Buffer();
  return buffer;
}

}  // namespace qv
