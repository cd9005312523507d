// Files, the Windows directory and the module path on POSIX.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "platform/system.h"
#include "platform/temp_names.h"

namespace qv::platform {
namespace {

// What a read adds to its buffer when the file holds more than its size said.
constexpr size_t kReadGrowth = 8192;
// The size from which a file is read to an aligned place, and that alignment.
constexpr size_t kAlignedReadMin = 64 * 1024;
constexpr size_t kReadAlignment = 64;

// Writes all of `data` to `fd`: write(2) may take less than it is given.
bool WriteAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The start of process `pid` in clock ticks since the machine started (the 22nd field
// of /proc/PID/stat), or 0 when the system does not tell.
uint64_t ProcessStart(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << in.rdbuf();
  const std::string stat = text.str();
  // The command name in parentheses may hold blanks: the fields are counted after it.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return 0;
  }
  return std::strtoull(field.c_str(), nullptr, 10);
}

// Whether the process of this machine that `writer` names has ended: no process has its
// id, or the one that has it now started at another time (the id came back).
bool WriterEnded(const TempWriter& writer) {
  if (::kill(static_cast<pid_t>(writer.pid), 0) != 0 && errno == ESRCH) return true;
  if (writer.start == 0) return false;
  const uint64_t now = ProcessStart(static_cast<long>(writer.pid));
  return now != 0 && now != writer.start;
}

// Removes the temporary files in `directory` that ended processes of this machine left
// there, and those of other machines (or of no machine) older than an hour.
void RemoveStaleTemps(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return;
  const std::string machine = MachineName();
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(kTempPrefix)) continue;
    TempWriter writer;
    if (!ParseTempName(name.substr(kTempPrefix.size()), LONG_MAX, writer)) continue;
    const std::string path = directory + "/" + std::string(name);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const uint64_t age = now > info.st_mtime ? static_cast<uint64_t>(now - info.st_mtime) : 0;
    if (TempIsStale(writer, machine, age, WriterEnded)) ::unlink(path.c_str());
  }
  ::closedir(dir);
}

// Whether `info` is a file that may not be written: one without any write permission
// is taken as read-only for every user, as the read-only attribute is on Windows, so a
// superuser does not replace it either.
bool IsReadOnly(const char* path, const struct stat& info) {
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  return ::access(path, W_OK) != 0;
}

// The most symbolic links followed from one name, as the system itself allows.
constexpr int kMaxLinkHops = 40;

// The path that `path` names once the symbolic links of its last part are followed, so
// that a file written beside it and moved over it replaces the file that a link names,
// not the link. A link that leads nowhere gives the path it leads to; a loop of links
// gives `path` itself.
std::string WithLinksFollowed(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return path;
    target.resize(static_cast<size_t>(n));
    // A relative target is relative to the directory that holds the link.
    current = target.front() == '/' ? target : DirectoryOf(current) + "/" + target;
  }
  return path;
}

}  // namespace

uint32_t system::WindowsDirectory(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  // Asked for at every POST (the list separator's profile lies there): nothing is copied
  // but into the caller's buffer.
  char cwd[4096];
  const char* directory = std::getenv("WINDIR");
  if (directory == nullptr || directory[0] == '\0') {
    if (::getcwd(cwd, sizeof cwd) == nullptr) return 0;
    directory = cwd;
  }
  const size_t length = std::strlen(directory);
  // A directory that does not fit is not given cut short: it would name another one.
  if (length + 1 > size) return 0;
  std::memcpy(buffer, directory, length + 1);
  return static_cast<uint32_t>(length);
}

char PathSeparator() { return '/'; }

bool DrivePath(std::string_view /*name*/, std::string& /*path*/) { return false; }

uint32_t system::ModuleFilePath(void* module, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  Dl_info info{};
  void* address = module != nullptr ? module : reinterpret_cast<void*>(&ModuleFilePath);
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return 0;
  // The loader names a library by the path it was loaded with, which may be relative;
  // the host is given a full path, as the Windows loader gives one.
  const char* name = info.dli_fname;
  std::unique_ptr<char, decltype(&std::free)> resolved(nullptr, &std::free);
  if (name[0] != '/') {
    resolved.reset(::realpath(name, nullptr));
    if (resolved == nullptr) return 0;
    name = resolved.get();
  }
  const size_t length = std::strlen(name);
  if (length + 1 > size) return 0;
  std::memcpy(buffer, name, length + 1);
  return static_cast<uint32_t>(length);
}

bool system::FileReadAll(const char* path, std::string& out, const ReadCheck* check) {
  // Where the text goes: `out` itself, or a buffer that the caller keeps, in which the
  // text is left where it was read to.
  const bool in_place = check != nullptr && check->text != nullptr;
  const auto fail = [&] {
    if (in_place) {
      *check->text = std::string_view(out.data(), 0);
    } else {
      out.clear();
    }
    return false;
  };
  if (path == nullptr || path[0] == '\0') return fail();
  // Without blocking: opening a pipe would otherwise wait for a writer.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail();
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) > kMaxFileReadBytes) {
    ::close(fd);
    return fail();
  }
  // One buffer of the file's size, read into directly: the cost of a read follows the
  // size of the file, not the number of pieces it comes in. A buffer that is already
  // large enough (a caller's, kept from an earlier read) is used as it is, without being
  // filled first. A file that grows while it is read is read on to its end.
  const size_t expected = info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0;
  // A large file goes to a place in the buffer aligned to kReadAlignment: some
  // processors copy from the kernel several times slower into memory a few bytes past
  // such a boundary, which is where a large string's bytes lie. A caller's buffer keeps
  // the text there; into `out` itself it is then moved to the start.
  const size_t alignment = expected >= kAlignedReadMin ? kReadAlignment : 0;
  // Of a file longer than the part that the check looks at, that part is read first, and
  // the buffer is made large enough for the rest only when the rest is needed.
  bool looked = check == nullptr || check->enough == nullptr || expected <= check->first_part;
  const size_t first_size = looked ? expected : check->first_part;
  // A kept buffer only ever grows, so that the bytes past one read's text are not
  // cleared again by the next.
  const auto make_room = [&](size_t size) {
    if (out.size() < size) out.resize(in_place ? std::max(size, out.capacity()) : size);
  };
  make_room(first_size + alignment);
  const size_t start =
      alignment != 0 ? (alignment - reinterpret_cast<uintptr_t>(out.data()) % alignment) % alignment
                     : 0;
  size_t used = start;
  for (;;) {
    if (used - start > kMaxFileReadBytes) {  // grew while being read
      ::close(fd);
      return fail();
    }
    if (used == out.size()) make_room(used + kReadGrowth);
    const size_t room = out.size() - used;
    const size_t wanted = looked ? room : std::min(room, start + check->first_part - used);
    const ssize_t n = ::read(fd, out.data() + used, wanted);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return fail();
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    if (!looked && used - start >= check->first_part) {
      looked = true;
      if (check->enough(std::string_view(out.data() + start, used - start), check->context)) break;
      make_room(start + expected);
    }
  }
  ::close(fd);
  if (in_place) {
    *check->text = std::string_view(out.data() + start, used - start);
    return true;
  }
  if (start != 0) std::memmove(out.data(), out.data() + start, used - start);
  out.resize(used - start);
  return true;
}

namespace {

// Writes all of `data` at `offset` of `fd`.
bool WriteAllAt(int fd, std::string_view data, off_t offset) {
  return ::lseek(fd, offset, SEEK_SET) == offset && WriteAll(fd, data);
}

// Rewrites the existing regular file `path` with `data` where it lies, for when it cannot
// be replaced. A longer text first has its tail written past the old end and flushed:
// room that is written is room taken (a reserved length alone is not, where the file
// system makes the file sparse), so a full disk fails before a byte of the old text
// changes, and the file is cut back to its old length. Then the text goes over the old
// one, is flushed, and the length is set last.
bool RewriteInPlace(const std::string& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || IsReadOnly(path.c_str(), info)) {
    ::close(fd);
    return false;
  }
  const auto old_length = static_cast<off_t>(info.st_size);
  const auto new_length = static_cast<off_t>(data.size());
  if (new_length > old_length) {
    const std::string_view tail = data.substr(static_cast<size_t>(old_length));
    if (!WriteAllAt(fd, tail, old_length) || ::fsync(fd) != 0) {
      const bool cut_back = ::ftruncate(fd, old_length) == 0;
      static_cast<void>(cut_back);
      ::close(fd);
      return false;
    }
    data = data.substr(0, static_cast<size_t>(old_length));
  }
  bool ok = WriteAllAt(fd, data, 0) && ::fsync(fd) == 0 && ::ftruncate(fd, new_length) == 0 &&
            ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  return ok;
}

// A new temporary file in `directory`, open for writing, its name in `temp`; -1 when
// none can be made there.
int CreateTemp(const std::string& directory, std::string& temp) {
  temp = directory;
  temp.append("/").append(OwnTempPrefix()).append("XXXXXX");
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) temp.clear();
  return fd;
}

// The byte that the write lock of a file covers: far past any text, so that a reader
// (or a system that takes a byte-range lock as binding) is never held up by it.
constexpr off_t kLockOffset = off_t{1} << 62;

// Takes (or, with F_UNLCK, gives back) the write lock of `fd`, waiting at most
// WaitLimitMs() for another writer's: kBusy past that, kFailed where the file system
// takes no lock at all.
LockState LockWithin(int fd, short type) {
#ifdef F_OFD_SETLK
  // A lock of the open file, not of the process: closing another descriptor of the same
  // file (a read of it) does not give it back.
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = kLockOffset;
  range.l_len = 1;
  const auto take = [&] { return ::fcntl(fd, F_OFD_SETLK, &range); };
#else
  const auto take = [&] { return ::flock(fd, (type == F_UNLCK ? LOCK_UN : LOCK_EX) | LOCK_NB); };
#endif
  if (type == F_UNLCK) return take() == 0 ? LockState::kHeld : LockState::kFailed;
  const uint32_t limit = WaitLimitMs();
  uint32_t waited = 0;
  uint32_t pause = 1;
  for (;;) {
    if (take() == 0) return LockState::kHeld;
    // ENOLCK, EINVAL, EOPNOTSUPP: a file system that takes no lock (an NFS mount
    // without its lock service), which its callers write unlocked.
    if (errno != EAGAIN && errno != EACCES && errno != EWOULDBLOCK && errno != EINTR) {
      return LockState::kFailed;
    }
    if (waited >= limit) return LockState::kBusy;
    const timespec nap{0, static_cast<long>(pause) * 1000000L};
    ::nanosleep(&nap, nullptr);
    waited += pause;
    pause = std::min<uint32_t>(pause * 2, 20);
  }
}

// Moves `temp` to `target` only if no file is there: false (and `temp` kept) when one
// is. A file system that offers no such move gets a plain one.
bool MoveIfAbsent(const std::string& temp, const std::string& target) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EEXIST) return false;
#endif
  if (::link(temp.c_str(), target.c_str()) == 0) {
    ::unlink(temp.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  return ::rename(temp.c_str(), target.c_str()) == 0;
}

}  // namespace

std::string OwnTempPrefix() {
  const long pid = static_cast<long>(::getpid());
  char start[24];
  std::snprintf(start, sizeof start, "%llX", static_cast<unsigned long long>(ProcessStart(pid)));
  return std::string(kTempPrefix) + MachineName() + "-" + std::to_string(pid) + "-" + start + "-";
}

std::string MachineName() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::strcpy(host, "host");
  return TempNameOfMachine(host);
}

LockState system::FileLock(const char* path, FileLockHandle& lock) {
  lock.value = -1;
  if (path == nullptr || path[0] == '\0') return LockState::kFailed;
  const std::string target = WithLinksFollowed(path);
  for (;;) {
    const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      if (errno == ENOENT) return LockState::kNoFile;
      // A file that may not be written (or is no file) is left to the write to refuse.
      return LockState::kHeld;
    }
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      ::close(fd);
      return LockState::kHeld;
    }
    const LockState state = LockWithin(fd, F_WRLCK);
    if (state != LockState::kHeld) {
      ::close(fd);
      // A file system that takes no lock is written unlocked, as it was before locks.
      return state == LockState::kBusy ? state : LockState::kHeld;
    }
    // A writer that held the lock before may have moved a new file over the name: the
    // lock must be the one of the file that bears the name now.
    struct stat now {};
    if (::stat(target.c_str(), &now) != 0) {
      ::close(fd);
      if (errno == ENOENT) return LockState::kNoFile;
      return LockState::kFailed;
    }
    if (now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
      lock.value = fd;
      return LockState::kHeld;
    }
    ::close(fd);
  }
}

void system::FileUnlock(FileLockHandle lock) {
  if (lock.value < 0) return;
  const int fd = static_cast<int>(lock.value);
  LockWithin(fd, F_UNLCK);
  ::close(fd);
}

bool system::FileReplace(const char* path, std::string_view data) {
  if (path == nullptr || path[0] == '\0') return false;
  const std::string target = WithLinksFollowed(path);
  mode_t mode = 0666;
  struct stat old_info {};
  const bool existed = ::stat(target.c_str(), &old_info) == 0;
  if (existed) {
    if (!S_ISREG(old_info.st_mode) || IsReadOnly(target.c_str(), old_info)) return false;
    mode = old_info.st_mode & 07777;
    // A replace would leave the file's other names with the old text.
    if (old_info.st_nlink > 1) return RewriteInPlace(target, data);
  }
  // The new text goes into a file of its own in the same directory, which then
  // replaces the old one in one rename: a reader sees the old or the new file.
  const std::string directory = DirectoryOf(target);
  if (TakeTempScan(directory)) RemoveStaleTemps(directory);
  std::string temp;
  const int fd = CreateTemp(directory, temp);
  // A directory that takes no new file may still let the file itself be changed.
  if (fd < 0) return existed && RewriteInPlace(target, data);
  bool ok = WriteAll(fd, data);
  if (ok && existed) {
    // The replacement keeps the old file's owner where the process may give it away
    // (a privileged one); any other process's file stays its own.
    const bool given = ::fchown(fd, old_info.st_uid, old_info.st_gid) == 0;
    static_cast<void>(given);
  }
  if (ok && existed) ok = ::fchmod(fd, mode) == 0;
  if (ok && !existed) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ok = ::fchmod(fd, mode & ~mask) == 0;
  }
  if (ok) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    // A failed replace may be a folder that others' dead writers filled.
    RemoveStaleTemps(directory);
  }
  return ok;
}

bool system::FileCreate(const char* path, std::string_view data) {
  if (path == nullptr || path[0] == '\0') return false;
  // A link to a file not there yet creates that file.
  const std::string target = WithLinksFollowed(path);
  struct stat info {};
  if (::lstat(target.c_str(), &info) == 0) return false;
  // Written beside its place and moved there whole, unless a file came there meanwhile.
  const std::string directory = DirectoryOf(target);
  if (TakeTempScan(directory)) RemoveStaleTemps(directory);
  std::string temp;
  const int temp_fd = CreateTemp(directory, temp);
  if (temp_fd >= 0) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok =
        WriteAll(temp_fd, data) && ::fchmod(temp_fd, 0666 & ~mask) == 0 && ::fsync(temp_fd) == 0;
    if (::close(temp_fd) != 0) ok = false;
    if (ok) ok = MoveIfAbsent(temp, target);
    if (!ok) ::unlink(temp.c_str());
    return ok;
  }
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok) ::unlink(target.c_str());
  return ok;
}

bool system::FileAppend(const char* path, std::string_view data) {
  if (path == nullptr || path[0] == '\0') return false;
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || IsReadOnly(path, info)) {
    ::close(fd);
    return false;
  }
  // One appender at a time: the cut-back of a short append must not take another
  // writer's record with it.
  if (LockWithin(fd, F_WRLCK) == LockState::kBusy) {
    ::close(fd);
    return false;
  }
  const off_t old_length = ::lseek(fd, 0, SEEK_END);
  bool ok = old_length >= 0 && WriteAll(fd, data);
  // A short append would leave half a record, which the next one would continue: the
  // file goes back to its old length, and the record is lost whole.
  if (!ok && old_length >= 0 && ::ftruncate(fd, old_length) != 0) ok = false;
  // The record is on disk before the lesson is told it is written.
  if (ok && ::fdatasync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  return ok;
}

bool system::FileExists(const char* path, uint64_t* size) {
  if (path == nullptr || path[0] == '\0') return false;
  struct stat info {};
  if (::stat(path, &info) != 0) return false;
  if (size != nullptr) *size = static_cast<uint64_t>(info.st_size);
  return true;
}

bool system::FileRemove(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  return std::remove(path) == 0;
}

}  // namespace qv::platform
