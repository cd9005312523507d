// The private-profile read and write on POSIX, behaving as the Windows functions do
// on the INI files that the AICC exchange uses. Nothing is cached: every call reads
// the file as it is on disk now, and a write is on disk when the call returns. Files
// are read and replaced through the table of operations.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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

constexpr char kWindowsProfileName[] = "WIN.INI";
// Large enough for any Windows directory that the profile functions accept.
constexpr uint32_t kDirectoryBufferSize = 4096;

// A bare file name (no directory part) is looked for in the Windows directory.
bool ResolvePath(const char* file, std::string& path) {
  if (file == nullptr || file[0] == '\0') return false;
  const std::string_view name = file;
  if (name.find_first_of("/\\") != std::string_view::npos) {
    path = name;
    return true;
  }
  char directory[kDirectoryBufferSize];
  const uint32_t length = platform::WindowsDirectory(directory, sizeof directory);
  if (length == 0) return false;
  const bool slash = directory[length - 1] == '/';
  path.clear();
  path.reserve(length + 1 + name.size());
  path.append(directory, length);
  if (!slash) path += '/';
  path.append(name);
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

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsLineBreakByte(char c) { return c == '\r' || c == '\n'; }

// Whether the '[' at `bracket` begins a header line: only blanks stand before it on its
// line, and the line reads as a header.
bool IsHeaderAt(std::string_view text, size_t bracket) {
  size_t begin = bracket;
  while (begin > 0 && IsInLineBlank(text[begin - 1])) --begin;
  if (begin != 0 && !IsLineBreakByte(text[begin - 1])) return false;
  Line line;
  if (!NextLine(text, begin, line)) return false;
  std::string_view name;
  return HeaderName(Trim(LineText(text, line)), name);
}

// Whether the key that stands at `start` (a section's line from `at` on) begins its
// line's entry of `key`; its value into `value`.
bool IsEntryAt(std::string_view text, size_t at, size_t start, std::string_view key,
               std::string_view& value) {
  if (!EqualNoCase(text.substr(start, std::min(key.size(), text.size() - start)), key)) {
    return false;
  }
  size_t begin = start;
  while (begin > at && IsInLineBlank(text[begin - 1])) --begin;
  if (begin != at && !IsLineBreakByte(text[begin - 1])) return false;
  Line line;
  if (!NextLine(text, begin, line)) return false;
  std::string_view entry_key;
  std::string_view entry_value;
  if (!SplitEntry(Trim(LineText(text, line)), entry_key, entry_value) ||
      !EqualNoCase(entry_key, key)) {
    return false;
  }
  value = Unquote(entry_value);
  return true;
}

// A byte of the key as the scan compares it: a letter in either case, any other byte as
// it is. (c | fold) == value holds for exactly the bytes that match.
struct KeyByte {
  char value;
  char fold;
};

KeyByte Folded(char c) { return IsAsciiLetter(c) ? KeyByte{LowerAscii(c), 0x20} : KeyByte{c, 0}; }

bool Matches(char c, KeyByte b) { return static_cast<char>(c | b.fold) == b.value; }

// The bytes that can stand just before a line's first text (a line break or a blank) and
// just after an entry's key (a blank or '='), as the scan filters them: every byte up to
// the space, a few more than the blanks, which the closer look sorts out.
constexpr unsigned char kHighestBlank = 0x20;
bool BlankOrBreak(char c) { return static_cast<unsigned char>(c) <= kHighestBlank; }

#ifdef QV_VECTOR_SEARCH
// By a byte's low seven bits, zero for those that may follow an entry's key as the scan
// filters them (up to the space, and '='), and not zero for the others.
struct KeyEndMisses {
  char bytes[128];
  constexpr KeyEndMisses() : bytes() {
    for (int i = 0; i < 128; ++i) {
      bytes[i] = (i <= kHighestBlank || i == '=') ? 0 : 1;
    }
  }
};
constexpr KeyEndMisses kKeyEndTable;
const char* const kKeyEndMisses = kKeyEndTable.bytes;
#endif

using test::ProfileScan;

// The widest scan that this CPU supports.
ProfileScan WidestScan() {
#ifdef QV_VECTOR_SEARCH
  static const ProfileScan widest = [] {
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi")) {
      return ProfileScan::kAvx512;
    }
    return __builtin_cpu_supports("avx2") ? ProfileScan::kAvx2 : ProfileScan::kSse2;
  }();
  return widest;
#else
  return ProfileScan::kScalar;
#endif
}

// The scan that lookups use: the widest, unless a test has chosen another.
std::atomic<ProfileScan>& ScanInUse() {
  static std::atomic<ProfileScan> scan{WidestScan()};
  return scan;
}

// What the scan of a section's lines looks for: the places where a line may begin with
// '[' (a header, which ends the section) or with the key (its first and last bytes
// there, a blank or '=' after it). `n` is the key's length, two or more.
struct KeyPlaces {
  const char* text;
  size_t size;
  size_t n;
  KeyByte first;
  KeyByte middle;  // the byte at n / 2
  KeyByte last;
  ProfileScan scan;  // which of the scans below Next uses

  // The vector scans do not look at the byte before: it is for the closer look.
  bool At(size_t pos) const {
    if (text[pos] == '[') return true;
    return pos + n < size && Matches(text[pos], first) && Matches(text[pos + n / 2], middle) &&
           Matches(text[pos + n - 1], last) &&
           (BlankOrBreak(text[pos + n]) || text[pos + n] == '=');
  }

  // The first such place at or after `from` (never 0), or `size`, one byte at a time.
  size_t NextScalar(size_t from) const {
    while (from < size && !At(from)) ++from;
    return from;
  }

#ifdef QV_VECTOR_SEARCH
  // The same a vector of 32 bytes at a time.
  __attribute__((target("avx2"))) size_t NextAvx2(size_t from) const {
    const __m256i brackets = _mm256_set1_epi8('[');
    const __m256i equals = _mm256_set1_epi8('=');
    const __m256i highest_blank = _mm256_set1_epi8(static_cast<char>(kHighestBlank));
    const __m256i first_value = _mm256_set1_epi8(first.value);
    const __m256i first_fold = _mm256_set1_epi8(first.fold);
    const __m256i middle_value = _mm256_set1_epi8(middle.value);
    const __m256i middle_fold = _mm256_set1_epi8(middle.fold);
    const __m256i last_value = _mm256_set1_epi8(last.value);
    const __m256i last_fold = _mm256_set1_epi8(last.fold);
    for (; size - from >= n + 1 + 32; from += 32) {
      const char* p = text + from;
      const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i inner = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + n / 2));
      const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + n - 1));
      const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + n));
      const __m256i key_end =
          _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(after, highest_blank), after),
                          _mm256_cmpeq_epi8(after, equals));
      const __m256i ends = _mm256_and_si256(
          _mm256_cmpeq_epi8(_mm256_or_si256(tail, last_fold), last_value), key_end);
      const __m256i key_here = _mm256_and_si256(
          _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(head, first_fold), first_value),
                           _mm256_cmpeq_epi8(_mm256_or_si256(inner, middle_fold), middle_value)),
          ends);
      const __m256i places = _mm256_or_si256(key_here, _mm256_cmpeq_epi8(head, brackets));
      const auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(places));
      if (mask != 0) return from + static_cast<size_t>(__builtin_ctz(mask));
    }
    return NextScalar(from);
  }

  // With AVX-512, 64 bytes at a time: a byte of the result is zero where the place may
  // be one (each test gives a difference that is zero where it holds, so that no test
  // waits for another). `kWithLast`: the key's last byte is tested too, which costs a
  // fifth more and pays where many lines like the key's differ from it only there.
  template <bool kWithLast>
  __attribute__((target("avx512bw,avx512vbmi"))) __m512i MissAvx512(const char* p,
                                                                    __m512i first_value,
                                                                    __m512i first_fold,
                                                                    __m512i key_ends_low,
                                                                    __m512i key_ends_high) const {
    const __m512i head = _mm512_loadu_si512(p);
    const __m512i inner = _mm512_loadu_si512(p + n / 2);
    const __m512i after = _mm512_loadu_si512(p + n);
    // (bytes | fold) ^ value: zero where the key's byte stands.
    const __m512i start_miss = _mm512_ternarylogic_epi32(head, first_fold, first_value, 0x56);
    const __m512i inner_miss = _mm512_ternarylogic_epi32(inner, _mm512_set1_epi8(middle.fold),
                                                         _mm512_set1_epi8(middle.value), 0x56);
    // Zero after the key where a byte up to the space or '=' stands, looked up by the
    // byte's low seven bits in a table of 128 (so a few bytes from 0x80 pass as well,
    // for the closer look to sort out).
    const __m512i end_miss = _mm512_permutex2var_epi8(key_ends_low, after, key_ends_high);
    // An OR of three.
    __m512i key_miss = _mm512_ternarylogic_epi32(start_miss, inner_miss, end_miss, 0xFE);
    if constexpr (kWithLast) {
      const __m512i tail = _mm512_loadu_si512(p + n - 1);
      key_miss = _mm512_or_si512(_mm512_ternarylogic_epi32(tail, _mm512_set1_epi8(last.fold),
                                                           _mm512_set1_epi8(last.value), 0x56),
                                 key_miss);
    }
    return _mm512_min_epu8(key_miss, _mm512_xor_si512(head, _mm512_set1_epi8('[')));
  }

  template <bool kWithLast>
  __attribute__((target("avx512bw,avx512vbmi"))) size_t NextAvx512(size_t from) const {
    const __m512i first_value = _mm512_set1_epi8(first.value);
    const __m512i first_fold = _mm512_set1_epi8(first.fold);
    const __m512i key_ends_low = _mm512_loadu_si512(kKeyEndMisses);
    const __m512i key_ends_high = _mm512_loadu_si512(kKeyEndMisses + 64);
    // Four vectors a turn while none holds a place; the one that does is then found.
    for (; size - from >= n + 256; from += 256) {
      const char* p = text + from;
      const __m512i least = _mm512_min_epu8(
          _mm512_min_epu8(
              MissAvx512<kWithLast>(p, first_value, first_fold, key_ends_low, key_ends_high),
              MissAvx512<kWithLast>(p + 64, first_value, first_fold, key_ends_low, key_ends_high)),
          _mm512_min_epu8(
              MissAvx512<kWithLast>(p + 128, first_value, first_fold, key_ends_low, key_ends_high),
              MissAvx512<kWithLast>(p + 192, first_value, first_fold, key_ends_low,
                                    key_ends_high)));
      if (_mm512_testn_epi8_mask(least, least) != 0) break;
    }
    for (; size - from >= n + 64; from += 64) {
      const __m512i miss =
          MissAvx512<kWithLast>(text + from, first_value, first_fold, key_ends_low, key_ends_high);
      const uint64_t places = _mm512_testn_epi8_mask(miss, miss);
      if (places != 0) return from + static_cast<size_t>(__builtin_ctzll(places));
    }
    return NextScalar(from);
  }

  // The same 16 bytes at a time.
  size_t NextSse2(size_t from) const {
    const __m128i brackets = _mm_set1_epi8('[');
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i highest_blank = _mm_set1_epi8(static_cast<char>(kHighestBlank));
    const __m128i first_value = _mm_set1_epi8(first.value);
    const __m128i first_fold = _mm_set1_epi8(first.fold);
    const __m128i middle_value = _mm_set1_epi8(middle.value);
    const __m128i middle_fold = _mm_set1_epi8(middle.fold);
    const __m128i last_value = _mm_set1_epi8(last.value);
    const __m128i last_fold = _mm_set1_epi8(last.fold);
    for (; size - from >= n + 1 + 16; from += 16) {
      const char* p = text + from;
      const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i inner = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n / 2));
      const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 1));
      const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n));
      const __m128i key_end = _mm_or_si128(
          _mm_cmpeq_epi8(_mm_min_epu8(after, highest_blank), after), _mm_cmpeq_epi8(after, equals));
      const __m128i ends =
          _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(tail, last_fold), last_value), key_end);
      const __m128i key_here = _mm_and_si128(
          _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(head, first_fold), first_value),
                        _mm_cmpeq_epi8(_mm_or_si128(inner, middle_fold), middle_value)),
          ends);
      const __m128i places = _mm_or_si128(key_here, _mm_cmpeq_epi8(head, brackets));
      const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(places));
      if (mask != 0) return from + static_cast<size_t>(__builtin_ctz(mask));
    }
    return NextScalar(from);
  }
#endif

  // The next place at or after `from`. `thorough`: the vector scans test all that the
  // closer look does (otherwise the AVX-512 one leaves the key's last byte to it).
  size_t Next(size_t from, bool thorough) const {
#ifdef QV_VECTOR_SEARCH
    switch (scan) {
      case ProfileScan::kAvx512:
        return thorough ? NextAvx512<true>(from) : NextAvx512<false>(from);
      case ProfileScan::kAvx2:
        return NextAvx2(from);
      case ProfileScan::kSse2:
        return NextSse2(from);
      case ProfileScan::kScalar:
        break;
    }
#else
    (void)thorough;
#endif
    return NextScalar(from);
  }
};

// How many places a lookup looks at closer and passes over before its scan tests every
// byte that the closer look tests.
constexpr int kMissesBeforeThoroughScan = 8;

// The entry of `key` (two bytes or more, no line break) among the lines of the section
// whose first line begins at `at` (just after a line break), in one pass over them: the
// places where a line may begin with '[' or with the key are found together, in the
// order they come, and only those are looked at further.
bool FindEntryInSection(std::string_view text, size_t at, std::string_view key,
                        std::string_view& value) {
  const KeyPlaces places{text.data(),
                         text.size(),
                         key.size(),
                         Folded(key.front()),
                         Folded(key[key.size() / 2]),
                         Folded(key.back()),
                         ScanInUse().load(std::memory_order_relaxed)};
  int misses = 0;
  for (size_t pos = places.Next(at, false); pos < text.size();
       pos = places.Next(pos + 1, misses >= kMissesBeforeThoroughScan)) {
    if (text[pos] == '[' && IsHeaderAt(text, pos)) return false;
    if (IsEntryAt(text, at, pos, key, value)) return true;
    ++misses;
  }
  return false;
}

// The first header of `section` from `from` on (a line's start): where its line begins
// (`header`) and where the section's lines do (`at`); false when there is none. Before
// it only header lines matter, so the scan jumps from one possible header to the next.
bool FindSection(std::string_view text, std::string_view section, size_t from, size_t& header,
                 size_t& at) {
  at = from;
  Line line;
  for (;;) {
    header = NextHeaderCandidate(text, at);
    at = header;
    if (!NextLine(text, at, line)) return false;
    std::string_view name;
    if (HeaderName(Trim(LineText(text, line)), name) && EqualNoCase(name, section)) return true;
  }
}

// Finds the value of `key` in the first section named `section`, whose header is not
// in a line before `from` (a line's start).
bool FindValue(std::string_view text, std::string_view section, std::string_view key,
               std::string_view& value, size_t from = 0) {
  size_t header = 0;
  size_t at = 0;
  if (!FindSection(text, section, from, header, at)) return false;
  Line line;
  if (key.size() >= 2 && key.find_first_of("\r\n") == std::string_view::npos) {
    return FindEntryInSection(text, at, key, value);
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
// be), as the private-profile read gives it; `from` as for FindValue.
uint32_t ReadFromText(bool readable, std::string_view text, const char* section, const char* key,
                      const char* default_value, char* buffer, uint32_t size, size_t from = 0) {
  const std::string_view fallback = Fallback(default_value);
  if (section == nullptr || key == nullptr || !readable) return CopyOut(fallback, buffer, size);
  std::string_view value;
  if (!FindValue(text, Trim(section), Trim(key), value, from)) {
    return CopyOut(fallback, buffer, size);
  }
  return CopyOut(value, buffer, size);
}

// How much of a long file is read before looking whether the value is already there.
constexpr size_t kFirstPart = 64 * 1024;

// Whether the first part of a file gives the value of `key` in `section` as the whole
// file would: the entry is found there and its line ends there. Everything a lookup
// passes on its way to an entry comes before it, so nothing after the line can change
// what it finds; a value that is not found, or whose line may go on, needs the rest.
// Into `from`: where the lookup in the whole text may begin (see FindValue), so that the
// part is not searched again for the section's header: that header's line when the part
// holds it, else the part's last line, since each line before it is whole in the part.
bool FoundInPart(std::string_view part, const char* section, const char* key, size_t& from) {
  from = 0;
  if (section == nullptr || key == nullptr) return true;
  const std::string_view name = Trim(section);
  size_t header = 0;
  size_t at = 0;
  if (!FindSection(part, name, 0, header, at)) {
    const void* last_break = ::memrchr(part.data(), '\n', part.size());
    if (last_break != nullptr)
      from = static_cast<size_t>(static_cast<const char*>(last_break) - part.data()) + 1;
    return false;
  }
  from = header;
  std::string_view value;
  if (!FindValue(part, name, Trim(key), value, header)) return false;
  const char* end = part.data() + part.size();
  return FindLineBreak(value.data() + value.size(), end) != end;
}

// The queries of one read, and for each where its lookup may begin (see FoundInPart),
// 0 for those that the first part has not been looked at for.
struct Queries {
  const ProfileQuery* first;
  size_t count;
  size_t* from;
};

bool AllFoundInPart(std::string_view part, const void* context) {
  const auto* queries = static_cast<const Queries*>(context);
  for (size_t i = 0; i < queries->count; ++i) {
    const ProfileQuery& q = queries->first[i];
    if (!FoundInPart(part, q.section, q.key, queries->from[i])) return false;
  }
  return true;
}

// Reads the file that `queries` look in, or as much of its start as gives all of them,
// into `buffer`; the text read, which lies in `buffer`, into `text`, and into `from`
// (one for each query, 0 to begin with) where each lookup in it may begin.
bool ReadFor(const std::string& path, const ProfileQuery* queries, size_t count,
             std::string& buffer, std::string_view& text, size_t* from) {
  text = {};
  if (path.empty()) return false;
  const Queries context{queries, count, from};
  const ReadCheck check{kFirstPart, AllFoundInPart, &context, &text};
  const bool read = platform::FileReadAll(path.c_str(), buffer, &check);
  // A read that put the text in the buffer whole (one that does not keep texts in place).
  if (text.data() == nullptr) text = buffer;
  return read;
}

// The buffer that the reads of whole profile files go into, kept from one read to the
// next: a read into memory already touched costs the copy alone, which is most of the
// time a lookup in a large file takes. The text stays where the read put it in the
// buffer, and the buffer is never given back: it is as large as the largest profile
// read so far (at most kMaxFileReadBytes), so no size of file reads into fresh memory on
// every call. It is one buffer for the process, not one per thread: a thread-local
// object of a library that the host loads at run time lives in dynamic TLS, which the
// leak checker of the sanitized build cannot always walk. A read that finds the buffer
// taken by another thread reads into a buffer of its own.
class ReadBuffer {
 public:
  ReadBuffer() : lock_(Kept().mutex, std::try_to_lock) {}
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  std::string& buffer() { return lock_.owns_lock() ? Kept().buffer : own_; }

 private:
  struct KeptBuffer {
    std::mutex mutex;
    std::string buffer;
  };
  static KeptBuffer& Kept() {
    static KeptBuffer kept;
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
  std::string_view text;
  size_t from = 0;
  const bool readable = ReadFor(path, &query, 1, read_buffer.buffer(), text, &from);
  return ReadFromText(readable, text, section, key, default_value, buffer, size, from);
}

}  // namespace

const char* test::ProfileScanName(ProfileScan scan) {
  switch (scan) {
    case ProfileScan::kScalar:
      return "scalar";
    case ProfileScan::kSse2:
      return "sse2";
    case ProfileScan::kAvx2:
      return "avx2";
    case ProfileScan::kAvx512:
      return "avx512";
  }
  return "unknown";
}

bool test::ProfileScanSupported(ProfileScan scan) { return scan <= WidestScan(); }

test::ScopedProfileScan::ScopedProfileScan(ProfileScan scan)
    : scan_(std::min(scan, WidestScan())), previous_(ScanInUse().exchange(scan_)) {}

test::ScopedProfileScan::~ScopedProfileScan() { ScanInUse().store(previous_); }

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
  std::string_view text;
  std::vector<size_t> from(count, 0);
  const bool readable = ReadFor(path, queries, count, read_buffer.buffer(), text, from.data());
  for (size_t i = 0; i < count; ++i) {
    ProfileQuery& q = queries[i];
    q.copied =
        ReadFromText(readable, text, q.section, q.key, q.default_value, q.buffer, q.size, from[i]);
  }
}

uint32_t system::WindowsProfileRead(const char* section, const char* key, const char* default_value,
                                    char* buffer, uint32_t size) {
  // The Windows profile is read for every POST, and most systems have none: a profile
  // that is not there gives the default without a file being opened for it, without the
  // read buffer being taken, and without its path being copied out of this buffer.
  char path[kDirectoryBufferSize + sizeof kWindowsProfileName + 1];
  const uint32_t length = platform::WindowsDirectory(path, kDirectoryBufferSize);
  bool exists = length != 0;
  if (exists) {
    size_t end = length;
    if (path[end - 1] != '/') path[end++] = '/';
    std::memcpy(path + end, kWindowsProfileName, sizeof kWindowsProfileName);
    exists = platform::FileExists(path);
  }
  if (!exists) return CopyOut(Fallback(default_value), buffer, size);
  return ReadFromFile(path, section, key, default_value, buffer, size);
}

bool system::PrivateProfileWrite(const char* section, const char* key, const char* value,
                                 const char* file) {
  std::string path;
  if (!ResolvePath(file, path)) return false;
  return WriteProfileValue(section, key, value, path);
}

}  // namespace qv::platform
