// Texts put together from a fixed pattern and texts of any length, in a new handle
// of exactly the size needed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "store/mem_handle.h"

namespace qv {

// Keeps a handle locked while its text is read; the view ends at the first NUL and
// is empty for null.
class LockedText {
 public:
  explicit LockedText(MemHandle handle)
      : handle_(handle), data_(MemLock(handle)), length_(MemLength(handle)) {}
  LockedText(const LockedText&) = delete;
  LockedText& operator=(const LockedText&) = delete;
  ~LockedText() { MemUnlock(handle_); }

  std::string_view view() const {
    return data_ == nullptr ? std::string_view() : std::string_view(data_, length_);
  }
  // NUL-terminated; "" for null.
  const char* c_str() const { return data_ == nullptr ? "" : data_; }

 private:
  MemHandle handle_;
  const char* data_;
  uint32_t length_;
};

// `pattern` with each "%s" replaced, in order, by the next of `texts` (an "%s" without
// a text left is dropped); nothing else of the pattern is interpreted. Null when memory
// cannot be had.
MemHandle FormatTexts(std::string_view pattern, std::initializer_list<std::string_view> texts);

// As FormatTexts, with the last of `texts` form-encoded as UrlEncode encodes it, made
// straight into the one new handle.
MemHandle FormatTextsEncodingLast(std::string_view pattern,
                                  std::initializer_list<std::string_view> texts);

}  // namespace qv
