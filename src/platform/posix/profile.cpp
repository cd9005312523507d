// The private-profile read and write on POSIX, behaving as the Windows functions do
// on the INI files that the AICC exchange uses. Nothing is cached: every call reads
// the file as it is on disk now, and a write is on disk when the call returns. Files
// are read and replaced through the table of operations.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/profile_lines.h"
#include "platform/system.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_VECTOR_SEARCH 1
#endif

namespace qv::platform {
namespace {

using profile::EqualNoCase;
using profile::HeaderName;
using profile::IsBlank;
using profile::Line;
using profile::LineText;
using profile::LowerAscii;
using profile::NextLine;
using profile::SplitEntry;
using profile::Trim;

constexpr std::string_view kWindowsProfileName = "WIN.INI";
// Large enough for any Windows directory that the profile functions accept.
constexpr uint32_t kDirectoryBufferSize = 4096;

// A bare file name (no directory part) is looked for in the Windows directory.
bool ResolvePath(const char* file, std::string& path) {
  if (file == nullptr || file[0] == '\0') return false;
  path = file;
  if (path.find_first_of("/\\") != std::string::npos) return true;
  char directory[kDirectoryBufferSize];
  const uint32_t length = platform::WindowsDirectory(directory, sizeof directory);
  if (length == 0) return false;
  std::string joined(directory, length);
  if (joined.back() != '/') joined += '/';
  path = joined + path;
  return true;
}

// The first CR or LF at or after `p`, or `end`: eight bytes at a time while no byte of
// them is one.
const char* FindLineBreak(const char* p, const char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  constexpr uint64_t kCrs = kOnes * '\r';
  constexpr uint64_t kLfs = kOnes * '\n';
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const uint64_t cr = word ^ kCrs;
    const uint64_t lf = word ^ kLfs;
    if ((((cr - kOnes) & ~cr) | ((lf - kOnes) & ~lf)) & kHighs) break;
    p += 8;
  }
  while (p < end && *p != '\r' && *p != '\n') ++p;
  return p;
}

// The blanks that may stand before the text of a line (Trim's blanks without the line
// breaks, which end lines).
bool IsInLineBlank(char c) { return IsBlank(c) && c != '\r' && c != '\n'; }

// The start of the next line at or after `at` whose text begins, after blanks, with
// '[': only such a line can be a header, so the lines before a section need not be
// read one by one. The end of the text when there is none.
size_t NextHeaderCandidate(std::string_view text, size_t at) {
  const char* base = text.data();
  while (at < text.size()) {
    const auto* bracket = static_cast<const char*>(std::memchr(base + at, '[', text.size() - at));
    if (bracket == nullptr) break;
    size_t begin = static_cast<size_t>(bracket - base);
    while (begin > 0 && IsInLineBlank(text[begin - 1])) --begin;
    if (begin == 0 || text[begin - 1] == '\r' || text[begin - 1] == '\n') return begin;
    at = static_cast<size_t>(bracket - base) + 1;
  }
  return text.size();
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

uint32_t CopyOut(std::string_view value, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  const size_t n = std::min<size_t>(value.size(), size - 1);
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return static_cast<uint32_t>(n);
}

// The shortest run of a key's characters worth searching for on its own.
constexpr size_t kMinAnchorLength = 2;

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The part of `key` that no change of letter case alters (its longest run of characters
// other than ASCII letters), so that it can be searched for byte for byte, and where it
// begins in the key. False when that part is too short to be worth it.
bool KeyAnchor(std::string_view key, size_t& offset, std::string_view& anchor) {
  size_t best_begin = 0;
  size_t best_length = 0;
  for (size_t i = 0; i < key.size();) {
    if (IsAsciiLetter(key[i])) {
      ++i;
      continue;
    }
    const size_t begin = i;
    while (i < key.size() && !IsAsciiLetter(key[i])) ++i;
    if (i - begin > best_length) {
      best_begin = begin;
      best_length = i - begin;
    }
  }
  if (best_length < kMinAnchorLength) return false;
  offset = best_begin;
  anchor = key.substr(best_begin, best_length);
  return true;
}

// The first place in [begin, end) where `needle` (two bytes or more) stands, or null.
// Candidates are the places where both its first and its last byte stand, found a
// vector at a time; only those are compared in full. On a section of many similar lines
// this is several times faster than memmem, which is most of the time a lookup of a
// late key takes beyond reading the file.
const char* FindBytesScalar(const char* begin, const char* end, std::string_view needle) {
  const size_t n = needle.size();
  if (static_cast<size_t>(end - begin) < n) return nullptr;
  return static_cast<const char*>(
      ::memmem(begin, static_cast<size_t>(end - begin), needle.data(), n));
}

#ifdef QV_VECTOR_SEARCH
__attribute__((target("avx2"))) const char* FindBytesAvx2(const char* begin, const char* end,
                                                          std::string_view needle) {
  const size_t n = needle.size();
  const __m256i first = _mm256_set1_epi8(needle.front());
  const __m256i last = _mm256_set1_epi8(needle.back());
  const char* p = begin;
  for (; static_cast<size_t>(end - p) >= n - 1 + 32; p += 32) {
    const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + n - 1));
    auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(head, first), _mm256_cmpeq_epi8(tail, last))));
    while (mask != 0) {
      const int bit = __builtin_ctz(mask);
      if (std::memcmp(p + bit + 1, needle.data() + 1, n - 2) == 0) return p + bit;
      mask &= mask - 1;
    }
  }
  return FindBytesScalar(p, end, needle);
}

const char* FindBytesSse2(const char* begin, const char* end, std::string_view needle) {
  const size_t n = needle.size();
  const __m128i first = _mm_set1_epi8(needle.front());
  const __m128i last = _mm_set1_epi8(needle.back());
  const char* p = begin;
  for (; static_cast<size_t>(end - p) >= n - 1 + 16; p += 16) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 1));
    auto mask = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(head, first), _mm_cmpeq_epi8(tail, last))));
    while (mask != 0) {
      const int bit = __builtin_ctz(mask);
      if (std::memcmp(p + bit + 1, needle.data() + 1, n - 2) == 0) return p + bit;
      mask &= mask - 1;
    }
  }
  return FindBytesScalar(p, end, needle);
}
#endif

const char* FindBytes(const char* begin, const char* end, std::string_view needle) {
#ifdef QV_VECTOR_SEARCH
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? FindBytesAvx2(begin, end, needle) : FindBytesSse2(begin, end, needle);
#else
  return FindBytesScalar(begin, end, needle);
#endif
}

// Where the section whose lines begin at `at` ends: the start of the next header line,
// or the end of the text.
size_t SectionEnd(std::string_view text, size_t at) {
  Line line;
  for (;;) {
    const size_t candidate = NextHeaderCandidate(text, at);
    at = candidate;
    if (!NextLine(text, at, line)) return text.size();
    std::string_view name;
    if (HeaderName(Trim(LineText(text, line)), name)) return candidate;
  }
}

// The entry of `key` among the lines from `at` (a line's start) to `end` (a header's
// line or the end of the text), found by searching for the key's anchor instead of
// reading every line: only a line that begins, after blanks, with the key can hold it.
bool FindEntryByAnchor(std::string_view text, size_t at, size_t end, std::string_view key,
                       size_t offset, std::string_view anchor, std::string_view& value) {
  const char* base = text.data();
  size_t from = at + offset;
  while (from < end) {
    const char* found = FindBytes(base + from, base + end, anchor);
    if (found == nullptr) return false;
    const size_t hit = static_cast<size_t>(found - base);
    from = hit + 1;
    const size_t start = hit - offset;
    if (!EqualNoCase(text.substr(start, std::min(key.size(), text.size() - start)), key)) continue;
    size_t begin = start;
    while (begin > at && IsInLineBlank(text[begin - 1])) --begin;
    if (begin != at && text[begin - 1] != '\r' && text[begin - 1] != '\n') continue;
    size_t next = begin;
    Line line;
    if (!NextLine(text, next, line)) return false;
    std::string_view entry_key;
    std::string_view entry_value;
    if (SplitEntry(Trim(LineText(text, line)), entry_key, entry_value) &&
        EqualNoCase(entry_key, key)) {
      value = Unquote(entry_value);
      return true;
    }
  }
  return false;
}

// Finds the value of `key` in the first section named `section`. Before that section
// only header lines matter, so the scan jumps from one possible header to the next.
bool FindValue(std::string_view text, std::string_view section, std::string_view key,
               std::string_view& value) {
  size_t at = 0;
  Line line;
  for (;;) {
    at = NextHeaderCandidate(text, at);
    if (!NextLine(text, at, line)) return false;
    std::string_view name;
    if (HeaderName(Trim(LineText(text, line)), name) && EqualNoCase(name, section)) break;
  }
  size_t offset = 0;
  std::string_view anchor;
  if (key.find_first_of("\r\n") == std::string_view::npos && KeyAnchor(key, offset, anchor)) {
    return FindEntryByAnchor(text, at, SectionEnd(text, at), key, offset, anchor, value);
  }
  const char* base = text.data();
  const char* end = base + text.size();
  while (at < text.size()) {
    // A line can end the section only if it begins, after blanks, with '[', and hold
    // the entry only if it begins with the key: any other line is passed over unread.
    if (!key.empty()) {
      size_t first = at;
      while (first < text.size() && IsInLineBlank(text[first])) ++first;
      if (first < text.size() && text[first] != '[' &&
          !EqualNoCase(text.substr(first, std::min(key.size(), text.size() - first)), key)) {
        const char* stop = FindLineBreak(base + first, end);
        if (stop == end) return false;
        at = static_cast<size_t>(stop - base) + 1;
        if (*stop == '\r' && at < text.size() && text[at] == '\n') ++at;
        continue;
      }
    }
    if (!NextLine(text, at, line)) break;
    const std::string_view trimmed = Trim(LineText(text, line));
    std::string_view name;
    if (HeaderName(trimmed, name)) return false;  // only the first section of the name counts
    std::string_view entry_key;
    std::string_view entry_value;
    if (SplitEntry(trimmed, entry_key, entry_value) && EqualNoCase(entry_key, key)) {
      value = Unquote(entry_value);
      return true;
    }
  }
  return false;
}

std::string_view Fallback(const char* default_value) {
  std::string_view fallback = default_value == nullptr ? "" : default_value;
  while (!fallback.empty() && fallback.back() == ' ') fallback.remove_suffix(1);
  return fallback;
}

// One value from the text of a file that has been read (`readable` false: it could not
// be), as the private-profile read gives it.
uint32_t ReadFromText(bool readable, std::string_view text, const char* section, const char* key,
                      const char* default_value, char* buffer, uint32_t size) {
  const std::string_view fallback = Fallback(default_value);
  if (section == nullptr || key == nullptr || !readable) return CopyOut(fallback, buffer, size);
  std::string_view value;
  if (!FindValue(text, Trim(section), Trim(key), value)) return CopyOut(fallback, buffer, size);
  return CopyOut(value, buffer, size);
}

// How much of a long file is read before looking whether the value is already there.
constexpr size_t kFirstPart = 64 * 1024;

// Whether the first part of a file gives the value of `key` in `section` as the whole
// file would: the entry is found there and its line ends there. Everything a lookup
// passes on its way to an entry comes before it, so nothing after the line can change
// what it finds; a value that is not found, or whose line may go on, needs the rest.
bool FoundInPart(std::string_view part, const char* section, const char* key) {
  if (section == nullptr || key == nullptr) return true;
  std::string_view value;
  if (!FindValue(part, Trim(section), Trim(key), value)) return false;
  const char* end = part.data() + part.size();
  return FindLineBreak(value.data() + value.size(), end) != end;
}

struct Queries {
  const ProfileQuery* first;
  size_t count;
};

bool AllFoundInPart(std::string_view part, const void* context) {
  const auto* queries = static_cast<const Queries*>(context);
  for (size_t i = 0; i < queries->count; ++i) {
    if (!FoundInPart(part, queries->first[i].section, queries->first[i].key)) return false;
  }
  return true;
}

// Reads the file that `queries` look in, or as much of its start as gives all of them.
bool ReadFor(const std::string& path, const ProfileQuery* queries, size_t count,
             std::string& text) {
  if (path.empty()) return false;
  const Queries context{queries, count};
  const ReadCheck check{kFirstPart, AllFoundInPart, &context};
  return platform::FileReadAll(path.c_str(), text, &check);
}

// The buffer that the reads of whole profile files go into, kept from one read to the
// next: a read into memory already touched costs the copy alone, which is most of the
// time a lookup in a large file takes. One grown past kMaxKeptReadBuffer is given back.
// It is one buffer for the process, not one per thread: a thread-local object of a
// library that the host loads at run time lives in dynamic TLS, which the leak checker of
// the sanitized build cannot always walk. A read that finds the buffer taken by another
// thread reads into a buffer of its own.
constexpr size_t kMaxKeptReadBuffer = size_t{4} << 20;

class ReadBuffer {
 public:
  ReadBuffer() : lock_(Kept().mutex, std::try_to_lock) {}
  ~ReadBuffer() {
    if (lock_.owns_lock() && Kept().text.capacity() > kMaxKeptReadBuffer) {
      std::string().swap(Kept().text);
    }
  }
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  std::string& text() { return lock_.owns_lock() ? Kept().text : own_; }

 private:
  struct KeptText {
    std::mutex mutex;
    std::string text;
  };
  static KeptText& Kept() {
    static KeptText kept;
    return kept;
  }

  std::unique_lock<std::mutex> lock_;
  std::string own_;
};

uint32_t ReadFromFile(const std::string& path, const char* section, const char* key,
                      const char* default_value, char* buffer, uint32_t size) {
  if (section == nullptr || key == nullptr) {
    return CopyOut(Fallback(default_value), buffer, size);
  }
  ProfileQuery query{section, key, default_value, buffer, size, 0};
  ReadBuffer read_buffer;
  std::string& text = read_buffer.text();
  const bool readable = ReadFor(path, &query, 1, text);
  return ReadFromText(readable, text, section, key, default_value, buffer, size);
}

}  // namespace

uint32_t system::PrivateProfileRead(const char* section, const char* key, const char* default_value,
                                    char* buffer, uint32_t size, const char* file) {
  std::string path;
  if (!ResolvePath(file, path)) path.clear();
  return ReadFromFile(path, section, key, default_value, buffer, size);
}

void system::PrivateProfileReadSeveral(ProfileQuery* queries, size_t count, const char* file) {
  std::string path;
  if (!ResolvePath(file, path)) path.clear();
  ReadBuffer read_buffer;
  std::string& text = read_buffer.text();
  const bool readable = ReadFor(path, queries, count, text);
  for (size_t i = 0; i < count; ++i) {
    ProfileQuery& q = queries[i];
    q.copied = ReadFromText(readable, text, q.section, q.key, q.default_value, q.buffer, q.size);
  }
}

uint32_t system::WindowsProfileRead(const char* section, const char* key, const char* default_value,
                                    char* buffer, uint32_t size) {
  std::string path;
  if (!ResolvePath(std::string(kWindowsProfileName).c_str(), path)) path.clear();
  return ReadFromFile(path, section, key, default_value, buffer, size);
}

bool system::PrivateProfileWrite(const char* section, const char* key, const char* value,
                                 const char* file) {
  std::string path;
  if (!ResolvePath(file, path)) return false;
  return WriteProfileValue(section, key, value, path);
}

}  // namespace qv::platform
