// Movable memory handles: every string that passes between the layers travels in
// one. A handle names a zero-filled block holding a NUL-terminated 8-bit string;
// its bytes are reached between MemLock and MemUnlock. A function that returns a
// handle gives it to its caller, who frees it; a handle passed as an argument stays
// its owner's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace qv {

struct MemBlock;
using MemHandle = MemBlock*;

// A new zero-filled block of `size` bytes, or null.
MemHandle MemAlloc(uint32_t size);
// The block resized to `size` bytes: bytes kept up to the smaller size, growth
// zero-filled. The returned handle replaces the old one, which must not be used
// again. Null in gives null; on failure null, and the old handle stays valid.
MemHandle MemResize(MemHandle handle, uint32_t size);
// The address of the block's first byte; null in gives null. The address is not
// used after the block has been resized.
char* MemLock(MemHandle handle);
void MemUnlock(MemHandle handle);
// Frees the block; null is ignored.
void MemFree(MemHandle handle);
// The block's size in bytes; null gives 0.
uint32_t MemSize(MemHandle handle);

// Conveniences built on the six operations.

// A new block of exactly text.size() + 1 bytes holding a copy of `text`, or null.
MemHandle MemFromText(std::string_view text);
// Appends `text` to the handle's string, growing the block when it must (the handle
// is replaced then); the string stays NUL-terminated. False, and the handle as it
// was, when memory fails. The length of a string built by appending is known without
// a scan, so a text that grows by many small appends costs time in proportion to its
// length.
bool MemAppend(MemHandle& handle, std::string_view text);
// A number that changes whenever the block may have changed (it was locked or resized),
// and that no other block has carried: while it stays the same, so do the block's
// bytes. 0 for null.
uint64_t MemStamp(MemHandle handle);
// A copy of the handle's string (up to its first NUL); empty for null.
std::string MemString(MemHandle handle);
// The length of the handle's string; 0 for null.
uint32_t MemLength(MemHandle handle);

// Owns one handle and frees it when it goes out of scope.
class UniqueMem {
 public:
  UniqueMem() = default;
  explicit UniqueMem(MemHandle handle) : handle_(handle) {}
  UniqueMem(const UniqueMem&) = delete;
  UniqueMem& operator=(const UniqueMem&) = delete;
  UniqueMem(UniqueMem&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueMem& operator=(UniqueMem&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  ~UniqueMem() { MemFree(handle_); }

  MemHandle get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Gives the handle up without freeing it.
  MemHandle release() { return std::exchange(handle_, nullptr); }
  void reset(MemHandle handle = nullptr) { MemFree(std::exchange(handle_, handle)); }
  std::string str() const { return MemString(handle_); }

 private:
  MemHandle handle_ = nullptr;
};

}  // namespace qv
