// A full disk, put into the platform table: while a ScopedFullDisk lives, the file
// writes of FileReplace, FileCreate and FileAppend (and so the POSIX profile write)
// take `bytes` more bytes in all, as a disk with that much room left would. A write
// that does not fit fails as the system's would: a replace or a create leaves no new
// file and no stray one, an append is taken back whole (as the platform's append cuts
// the file back to its old length). Nothing fits after that failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace qv::test_support {

class ScopedFullDisk {
 public:
  explicit ScopedFullDisk(int64_t bytes) { Room() = bytes < 0 ? 0 : static_cast<size_t>(bytes); }
  ScopedFullDisk(const ScopedFullDisk&) = delete;
  ScopedFullDisk& operator=(const ScopedFullDisk&) = delete;

 private:
  static size_t& Room() {
    static size_t room = 0;
    return room;
  }
  // Whether `size` more bytes fit; a write that does not fit fills the disk.
  static bool Take(size_t size) {
    if (size <= Room()) {
      Room() -= size;
      return true;
    }
    Room() = 0;
    return false;
  }

  static bool Replace(const char* path, std::string_view data) {
    return Take(data.size()) && platform::SystemOperations().file_replace(path, data);
  }
  static bool Create(const char* path, std::string_view data) {
    return Take(data.size()) && platform::SystemOperations().file_create(path, data);
  }
  static bool Append(const char* path, std::string_view data) {
    return Take(data.size()) && platform::SystemOperations().file_append(path, data);
  }

  platform::test::ScopedOverride<decltype(platform::Operations::file_replace)> replace_{
      &platform::Operations::file_replace, Replace};
  platform::test::ScopedOverride<decltype(platform::Operations::file_create)> create_{
      &platform::Operations::file_create, Create};
  platform::test::ScopedOverride<decltype(platform::Operations::file_append)> append_{
      &platform::Operations::file_append, Append};
};

}  // namespace qv::test_support
