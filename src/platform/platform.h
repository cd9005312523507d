// What the plug-in takes from the operating system, in our own names. The Win32
// build calls the real APIs; the POSIX build provides the same behaviour itself.
// Nothing else of ours calls the operating system. Every operation below goes through
// one table of operations (Operations, at the end), which tests can change one
// operation at a time to fail, count or watch it.
//
// What each build guarantees of writes:
// - Both: a profile write and FileReplace replace the file in one step (the new text
//   is written beside it and moved over it), so a failed write leaves the old file byte
//   for byte and a crash leaves the old file or the new one. A profile write is the
//   edit of ProfileEditedText (the bytes that WritePrivateProfileStringA writes), made
//   by FileEdit under the file's write lock.
// - Both: where no replace is possible (the directory takes no new file, or the file
//   has a second name, a hard link, that a replace would leave with the old text),
//   FileReplace rewrites the file in place instead; see there.
// - Both: two writers of one file on one machine wait for each other (FileLock), so
//   neither loses the other's edit; across machines the lock is the file system's
//   byte-range lock, which holds where the share passes such locks on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::platform {

// ---- Profiles (INI files) --------------------------------------------------------

// Reads `key` of `section` from the INI file `file` (a bare name is looked for in the
// Windows directory) into `buffer` of `size` bytes, NUL-terminated, cut to fit; the
// default when the file, section or key is missing. Returns the characters copied.
uint32_t PrivateProfileRead(const char* section, const char* key, const char* default_value,
                            char* buffer, uint32_t size, const char* file);

// One value asked of PrivateProfileReadSeveral: the arguments of PrivateProfileRead
// other than the file, and the characters copied, set by the call.
struct ProfileQuery {
  const char* section = nullptr;
  const char* key = nullptr;
  const char* default_value = nullptr;
  char* buffer = nullptr;
  uint32_t size = 0;
  uint32_t copied = 0;
};

// Each query answered as PrivateProfileRead answers it, from one reading of `file`
// made for all of them (on POSIX; Windows keeps its own copy of a profile).
void PrivateProfileReadSeveral(ProfileQuery* queries, size_t count, const char* file);

// Sets `key` of `section` in `file` to `value`, creating the file, section or entry
// as needed. When the call returns the file on disk holds the change. False on
// failure; a failed write leaves the old file as it was (see above).
bool PrivateProfileWrite(const char* section, const char* key, const char* value, const char* file);

// The text of the profile file `text` once `key` of `section` (both trimmed, the key
// not empty) is set to `value`, byte for byte as WritePrivateProfileStringA writes it.
std::string ProfileEditedText(std::string_view text, std::string_view section, std::string_view key,
                              std::string_view value);

// The same read applied to the Windows profile (WIN.INI in the Windows directory).
uint32_t WindowsProfileRead(const char* section, const char* key, const char* default_value,
                            char* buffer, uint32_t size);

// ---- Directories and paths -------------------------------------------------------

// The Windows directory, NUL-terminated, into `buffer` of `size` bytes. Returns its
// length, 0 on failure. POSIX: $WINDIR when set, else the current directory.
uint32_t WindowsDirectory(char* buffer, uint32_t size);

// The separator that joins a file name to a directory: '\\' on Windows, '/' on POSIX.
char PathSeparator();

// The room for the longest path that the system's file functions take, NUL included:
// MAX_PATH for the ANSI functions of Windows, PATH_MAX on POSIX. A Windows directory
// longer than that cannot be had.
#if defined(_WIN32)
inline constexpr uint32_t kLongestPathSize = 260;
#else
inline constexpr uint32_t kLongestPathSize = 4096;
#endif

// Whether `name` begins with a drive letter and has no directory part ("C:RESULT.INI",
// "a:b.cbt"). On Windows such a name is RESULT.INI in the current directory of that
// drive, not a bare name: true, with the full path it stands for in `path` (the name
// itself when the system cannot tell). On POSIX, where it is a bare name, always false.
bool DrivePath(std::string_view name, std::string& path);

// The full path of the module file that `module` names (the plug-in library), into
// `buffer` of `size` bytes. Returns its length, 0 on failure.
uint32_t ModuleFilePath(void* module, char* buffer, uint32_t size);

// ---- Files -----------------------------------------------------------------------

// The most bytes that FileReadAll takes from one file: no AICC file comes near it, and
// a name that leads to something endless (a device) must not read without end.
inline constexpr uint64_t kMaxFileReadBytes = uint64_t{64} << 20;

// A look at the start of a file while it is read, so that a reader who finds there all
// it needs is spared the rest of a long file: `enough` is called once, with the first
// `first_part` bytes of a file that holds more, and returns true to stop the read there.
// With `text` set, `out` is a buffer kept by the caller rather than the text: the read
// may leave the text where it placed it in `out` and says where in `*text` (a platform
// that leaves `*text` as it was, null, has put the text in `out` whole). The buffer then
// keeps its size from one read to the next, so memory already there is neither cleared
// again nor moved.
struct ReadCheck {
  size_t first_part = 0;
  bool (*enough)(std::string_view part, const void* context) = nullptr;
  const void* context = nullptr;
  std::string_view* text = nullptr;
};

// The whole content of `path` into `out`. False when it cannot be opened or read, is
// not a regular file (a directory, a device, a pipe), or holds more than
// kMaxFileReadBytes. With `check`, `out` may instead hold the first part of the file,
// when `check->enough` said that it is enough (a platform may also read on regardless),
// and with `check->text` the text may lie anywhere in `out` (see ReadCheck).
bool FileReadAll(const char* path, std::string& out, const ReadCheck* check = nullptr);

// Replaces `path` with `data` in one step: the new text is written beside the old
// file and moved over it, so a failed write leaves the old file byte for byte, and a
// crash leaves the old file or the new one. An existing `path` that is not a regular
// file, or that may not be written (read-only), is left as it is and the call fails.
// The temporary file is named ".qvtmp-<machine>-<pid>-<start>-<unique>": the machine
// (MachineName), the process id and the process's start time, so that a later process
// given the same id tells it apart. A temporary file that a killed process of this
// machine left is removed by the first replace in that directory after a session
// start (or after a failed replace); another machine's, or one of a name of no machine,
// only once it is older than an hour, since its writer may still be at work.
// Where the replace is not possible, an existing writable file is rewritten in place:
// when no file can be created beside it (a folder where the file may be changed but
// no file made), and when it has more than one name (a hard link, whose other names a
// replace would leave with the old text). The room for a longer text is taken first by
// writing the new text's tail past the old end and flushing it, so a full disk fails
// before a byte of the old text changes; then the new text is written over the old,
// flushed to disk, and the length set last. Every name sees the new text; a crash in
// mid-write can leave the file part new and part old.
bool FileReplace(const char* path, std::string_view data);

// Creates `path` holding `data`; fails (and changes nothing) when it already exists.
// The file appears whole: it is written beside its place and moved there only when no
// file has come there meanwhile (where the folder allows that move).
bool FileCreate(const char* path, std::string_view data);

// Appends `data` to the existing regular file `path`; fails when it cannot be opened.
// An append that does not go through whole (a full disk, a file-size limit) is taken
// back: the file is cut to its old length, so it never ends in part of `data`. A
// read-only file (on POSIX: one without any write permission) is not appended to.
// Appends of two writers do not interleave: one that finds the file held by another
// waits for it, at most WaitLimitMs(), and then fails. The data is on disk when the
// call returns.
bool FileAppend(const char* path, std::string_view data);

// The write lock of a file: taken by FileLock, given back by FileUnlock.
enum class LockState : uint32_t {
  kHeld,    // the lock is held; `path` may or may not exist
  kNoFile,  // no file is there and nothing is held: a writer creates it with FileCreate
  kBusy,    // another writer held it for longer than WaitLimitMs()
  kFailed,  // the lock could not be had
};
struct FileLockHandle {
  intptr_t value = -1;
};

// Takes the write lock of `path` for a read and the replace or rewrite that follows:
// two writers of one file on one machine never hold it at once. POSIX: a byte-range
// lock of the file itself, taken again on the file that then bears the name when a
// replace moved another over it meanwhile. Win32 (where a file open for its lock could
// not be replaced): a byte-range lock in the folder's lock file ".qvlock", or of the
// file itself in a folder that takes no new file. The locked range lies beyond any
// text, so readers are never held up. Waits at most WaitLimitMs(). Where the file system
// takes no lock (a share mounted without locks) the write goes on unlocked: kHeld.
LockState FileLock(const char* path, FileLockHandle& lock);
void FileUnlock(FileLockHandle lock);

// How long a writer waits for a lock that another writer holds, in milliseconds.
uint32_t WaitLimitMs();

// What FileEdit does to the text of a file: `exists` false when there is no file.
// Puts the new text into `out`; false to leave the file as it is (the edit fails).
using FileEditFunction = bool (*)(bool exists, std::string_view text, std::string& out,
                                  const void* context);

// Reads `path` (absent or empty alike: an empty text with `exists` false), gives its
// text to `edit` and replaces the file with what it makes (FileReplace; FileCreate for
// a new file), holding the file's write lock from the read to the replace. False when
// the file is there but cannot be read, the edit fails, the lock is not had, or the
// write fails; the file is then as it was.
bool FileEdit(const char* path, FileEditFunction edit, const void* context);

// The name of this machine as the temporary files of a replace carry it: letters,
// digits and '_' only (every other byte of the system's name becomes '_'), at most 40.
std::string MachineName();

// How the names of this process's temporary files begin: ".qvtmp-<machine>-<pid>-<start>-"
// (the start time in hexadecimal digits, in the system's own units).
std::string OwnTempPrefix();

// Lets the next replace in each folder look again for the temporary files that ended
// writers left there. A replace looks at a folder once, and again only after a failed
// replace there; a session start calls this, so that each session looks once.
void RescanTempFolders();

// Whether `path` exists; its size in `size` when it does.
bool FileExists(const char* path, uint64_t* size = nullptr);

// Removes `path`. False when it could not be removed.
bool FileRemove(const char* path);

// ---- Windows and message boxes ---------------------------------------------------

enum class MessageIcon : uint32_t {
  kStop = 0x10,
  kQuestion = 0x20,
  kExclamation = 0x30,
  kInformation = 0x40
};

// A message box with no owner window and an OK button; returns when it is closed.
void ShowMessageBox(const char* text, const char* caption, MessageIcon icon);

// Sends `message` to `window` and waits for the answer (SendMessageA).
intptr_t SendWindowMessage(uint32_t window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// ---- The table of operations -----------------------------------------------------

// One slot per operation, with the signature of the function above of that name. The
// POSIX profile functions reach files through the slots too, so a fault put into a
// file operation reaches them.
struct Operations {
  bool (*file_read_all)(const char* path, std::string& out, const ReadCheck* check);
  bool (*file_replace)(const char* path, std::string_view data);
  bool (*file_create)(const char* path, std::string_view data);
  bool (*file_append)(const char* path, std::string_view data);
  bool (*file_exists)(const char* path, uint64_t* size);
  bool (*file_remove)(const char* path);
  LockState (*file_lock)(const char* path, FileLockHandle& lock);
  void (*file_unlock)(FileLockHandle lock);
  uint32_t (*private_profile_read)(const char* section, const char* key, const char* default_value,
                                   char* buffer, uint32_t size, const char* file);
  void (*private_profile_read_several)(ProfileQuery* queries, size_t count, const char* file);
  bool (*private_profile_write)(const char* section, const char* key, const char* value,
                                const char* file);
  uint32_t (*windows_profile_read)(const char* section, const char* key, const char* default_value,
                                   char* buffer, uint32_t size);
  uint32_t (*windows_directory)(char* buffer, uint32_t size);
  uint32_t (*module_file_path)(void* module, char* buffer, uint32_t size);
  void (*show_message_box)(const char* text, const char* caption, MessageIcon icon);
  intptr_t (*send_window_message)(uint32_t window, uint32_t message, uintptr_t wparam,
                                  intptr_t lparam);
};

// The build's own implementations, as the table holds them when nothing is overridden.
const Operations& SystemOperations();

// ---- Test hooks ------------------------------------------------------------------

namespace test {
// The table in use. Change it through ScopedOverride.
Operations& CurrentOperations();

// Sets what WaitLimitMs gives (0: the built-in limit again).
void SetWaitLimitMs(uint32_t limit);

// While it lives, the operation in `slot` is `replacement`; the operation it replaced
// comes back when it goes. Overrides of one slot must end in reverse order. E.g.
//   platform::test::ScopedOverride full(&platform::Operations::file_append, FailingAppend);
template <typename Function>
class ScopedOverride {
 public:
  ScopedOverride(Function Operations::*slot, Function replacement)
      : slot_(slot), previous_(CurrentOperations().*slot) {
    CurrentOperations().*slot_ = replacement;
  }
  ~ScopedOverride() { CurrentOperations().*slot_ = previous_; }
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

  // The operation that was in place before, for a replacement that wraps it.
  Function previous() const { return previous_; }

 private:
  Function Operations::*slot_;
  Function previous_;
};

// The scans by which the POSIX build's profile lookup finds the lines of a section that
// may hold the key, from one byte at a time to the widest vectors. A lookup uses the
// widest that the CPU supports, chosen once per process.
enum class ProfileScan { kScalar, kSse2, kAvx2, kAvx512 };

// Its name, for the names of test cases: "scalar", "sse2", "avx2", "avx512".
const char* ProfileScanName(ProfileScan scan);

// Whether lookups on this CPU (and in this build) can use `scan`.
bool ProfileScanSupported(ProfileScan scan);

// While it lives, lookups use `scan`, or the widest supported scan below it when the CPU
// lacks it; the scan in use before comes back when it goes (the automatic choice, unless
// another one is alive). Not for use while other threads look up values.
class ScopedProfileScan {
 public:
  explicit ScopedProfileScan(ProfileScan scan);
  ~ScopedProfileScan();
  ScopedProfileScan(const ScopedProfileScan&) = delete;
  ScopedProfileScan& operator=(const ScopedProfileScan&) = delete;

  // The scan that lookups use now.
  ProfileScan scan() const { return scan_; }

 private:
  ProfileScan scan_;
  ProfileScan previous_;
};
}  // namespace test

}  // namespace qv::platform
