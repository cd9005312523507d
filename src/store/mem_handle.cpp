#include "store/mem_handle.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "store/allocator.h"

namespace qv {

// A block is one allocation: this header, then `capacity` bytes and one spare zero
// byte, so that even a block of size 0 reads as the empty string. The first `size`
// bytes are the block's; every byte from `size` up to and including the spare one is
// zero, so a block that grows within its capacity is already zero-filled. Growth takes
// more capacity than asked for, so that a text that grows by a little at a time (a
// journal, a document) is copied a bounded number of times, not at every step.
struct MemBlock {
  uint32_t size;
  uint32_t lock_count;
  uint32_t capacity;
  // The length of the string when it is known without a scan; kUnknownLength when a
  // lock may have changed the bytes since it was last set.
  uint32_t known_length;
  // Changes whenever the block may have changed: at its making, each lock and each resize.
  uint64_t stamp;
};

namespace {

// The last stamp given; stamps are never given twice, so a block made where a freed one
// lay does not carry the freed one's stamp.
uint64_t g_last_stamp = 0;

constexpr uint32_t kUnknownLength = std::numeric_limits<uint32_t>::max();
// A block shrunk below this share of its capacity gives the rest back, so that a
// 64 KB buffer cut down to a short value does not hold on to its memory.
constexpr uint32_t kShrinkDivisor = 4;

char* Bytes(MemHandle handle) { return reinterpret_cast<char*>(handle + 1); }

// The largest block whose header, bytes and spare byte can be counted in a size_t: on
// a 32-bit build a size near 4 GiB would otherwise wrap round to a tiny allocation.
constexpr uint64_t kMaxBlockSize =
    static_cast<uint64_t>(std::numeric_limits<size_t>::max()) - sizeof(MemBlock) - 1;

MemHandle NewBlock(uint32_t size, uint32_t capacity) {
  if (static_cast<uint64_t>(capacity) > kMaxBlockSize) return nullptr;
  void* memory = BlockAllocate(sizeof(MemBlock) + static_cast<size_t>(capacity) + 1);
  if (memory == nullptr) return nullptr;
  auto* block = static_cast<MemBlock*>(memory);
  block->size = size;
  block->lock_count = 0;
  block->capacity = capacity;
  block->known_length = 0;
  block->stamp = ++g_last_stamp;
  return block;
}

// The capacity for a block that must grow to `size`: half as much again as it has, or
// `size` when that is more, within what can be allocated.
uint32_t GrownCapacity(uint32_t capacity, uint32_t size) {
  uint64_t grown = static_cast<uint64_t>(capacity) + capacity / 2;
  grown = std::min<uint64_t>(grown, std::min<uint64_t>(kMaxBlockSize, UINT32_MAX - 1));
  return std::max<uint32_t>(size, static_cast<uint32_t>(grown));
}

}  // namespace

MemHandle MemAlloc(uint32_t size) { return NewBlock(size, size); }

MemHandle MemResize(MemHandle handle, uint32_t size) {
  if (handle == nullptr) return nullptr;
  const uint32_t old_size = handle->size;
  const bool keeps_length = handle->known_length != kUnknownLength && handle->known_length < size;
  if (size <= handle->capacity && size >= handle->capacity / kShrinkDivisor) {
    // In place: the bytes given up are cleared, so that later growth reads zeros.
    if (size < old_size) std::memset(Bytes(handle) + size, 0, old_size - size);
    handle->size = size;
    handle->stamp = ++g_last_stamp;
    if (!keeps_length) handle->known_length = kUnknownLength;
    return handle;
  }
  const uint32_t capacity = size > handle->capacity ? GrownCapacity(handle->capacity, size) : size;
  MemHandle resized = NewBlock(size, capacity);
  if (resized == nullptr) return nullptr;
  std::memcpy(Bytes(resized), Bytes(handle), std::min(old_size, size));
  resized->known_length = keeps_length ? handle->known_length : kUnknownLength;
  MemFree(handle);
  return resized;
}

char* MemLock(MemHandle handle) {
  if (handle == nullptr) return nullptr;
  ++handle->lock_count;
  // The caller may write: the length is found again when next asked for.
  handle->known_length = kUnknownLength;
  handle->stamp = ++g_last_stamp;
  return Bytes(handle);
}

void MemUnlock(MemHandle handle) {
  if (handle == nullptr || handle->lock_count == 0) return;
  --handle->lock_count;
}

void MemFree(MemHandle handle) { BlockFree(handle); }

uint32_t MemSize(MemHandle handle) { return handle == nullptr ? 0 : handle->size; }

uint64_t MemStamp(MemHandle handle) { return handle == nullptr ? 0 : handle->stamp; }

MemHandle MemFromText(std::string_view text) {
  MemHandle handle = MemAlloc(static_cast<uint32_t>(text.size() + 1));
  if (handle == nullptr) return nullptr;
  if (!text.empty()) std::memcpy(MemLock(handle), text.data(), text.size());
  MemUnlock(handle);
  // The string ends at the text's first NUL, if it holds one.
  const size_t nul = text.find('\0');
  handle->known_length = static_cast<uint32_t>(nul == std::string_view::npos ? text.size() : nul);
  return handle;
}

bool MemAppend(MemHandle& handle, std::string_view text) {
  if (handle == nullptr) return false;
  const uint32_t length = MemLength(handle);
  if (text.size() >= std::numeric_limits<uint32_t>::max() - length) return false;
  const auto end = static_cast<uint32_t>(length + text.size());
  MemHandle grown = MemResize(handle, std::max(end + 1, handle->size));
  if (grown == nullptr) return false;
  handle = grown;
  char* bytes = Bytes(handle);
  std::memcpy(bytes + length, text.data(), text.size());
  bytes[end] = '\0';
  handle->known_length = end;
  handle->stamp = ++g_last_stamp;
  return true;
}

std::string MemString(MemHandle handle) {
  if (handle == nullptr) return {};
  return std::string(Bytes(handle), MemLength(handle));
}

uint32_t MemLength(MemHandle handle) {
  if (handle == nullptr) return 0;
  if (handle->known_length != kUnknownLength) return handle->known_length;
  return static_cast<uint32_t>(strnlen(Bytes(handle), handle->size + 1));
}

}  // namespace qv
