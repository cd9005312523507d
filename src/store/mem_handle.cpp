#include "store/mem_handle.h"

#include <cstring>
#include <limits>

#include "store/allocator.h"

namespace qv {

// A block is one allocation: this header, then `size` bytes and one spare zero byte,
// so that even a block of size 0 reads as the empty string.
struct MemBlock {
  uint32_t size;
  uint32_t lock_count;
};

namespace {

char* Bytes(MemHandle handle) { return reinterpret_cast<char*>(handle + 1); }

// The largest block whose header, bytes and spare byte can be counted in a size_t: on
// a 32-bit build a size near 4 GiB would otherwise wrap round to a tiny allocation.
constexpr uint64_t kMaxBlockSize =
    static_cast<uint64_t>(std::numeric_limits<size_t>::max()) - sizeof(MemBlock) - 1;

MemHandle NewBlock(uint32_t size) {
  if (static_cast<uint64_t>(size) > kMaxBlockSize) return nullptr;
  void* memory = BlockAllocate(sizeof(MemBlock) + static_cast<size_t>(size) + 1);
  if (memory == nullptr) return nullptr;
  auto* block = static_cast<MemBlock*>(memory);
  block->size = size;
  block->lock_count = 0;
  return block;
}

}  // namespace

MemHandle MemAlloc(uint32_t size) { return NewBlock(size); }

MemHandle MemResize(MemHandle handle, uint32_t size) {
  if (handle == nullptr) return nullptr;
  MemHandle resized = NewBlock(size);
  if (resized == nullptr) return nullptr;
  std::memcpy(Bytes(resized), Bytes(handle), handle->size < size ? handle->size : size);
  MemFree(handle);
  return resized;
}

char* MemLock(MemHandle handle) {
  if (handle == nullptr) return nullptr;
  ++handle->lock_count;
  return Bytes(handle);
}

void MemUnlock(MemHandle handle) {
  if (handle == nullptr || handle->lock_count == 0) return;
  --handle->lock_count;
}

void MemFree(MemHandle handle) { BlockFree(handle); }

uint32_t MemSize(MemHandle handle) { return handle == nullptr ? 0 : handle->size; }

MemHandle MemFromText(std::string_view text) {
  MemHandle handle = MemAlloc(static_cast<uint32_t>(text.size() + 1));
  if (handle == nullptr) return nullptr;
  std::memcpy(MemLock(handle), text.data(), text.size());
  MemUnlock(handle);
  return handle;
}

std::string MemString(MemHandle handle) {
  if (handle == nullptr) return {};
  return std::string(Bytes(handle), MemLength(handle));
}

uint32_t MemLength(MemHandle handle) {
  if (handle == nullptr) return 0;
  return static_cast<uint32_t>(strnlen(Bytes(handle), handle->size + 1));
}

}  // namespace qv
