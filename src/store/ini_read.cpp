#include "store/ini_read.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "store/file_set.h"
#include "store/ini_text.h"
#include "store/server_profile.h"
#include "store/session_state.h"

namespace qv {
namespace {

using ini::IsLineBreak;
using ini::kNotFound;
using ini::StartsWithNoCase;

// The shortest file name whose next-to-last character can select a document.
constexpr size_t kMinDocumentNameLength = 2;
// Room for the CR LF that separates gathered lines in a section read from a file.
constexpr size_t kGatheredBreakLength = 2;

std::string_view DocumentText(const MemHandle* slot) {
  if (slot == nullptr || *slot == nullptr) return {};
  const char* text = MemLock(*slot);
  if (text == nullptr) return {};
  // The string ends at the first NUL, and never beyond the block.
  const std::string_view block(text, MemSize(*slot));
  const size_t nul = block.find('\0');
  MemUnlock(*slot);
  return nul == kNotFound ? block : block.substr(0, nul);
}

uint32_t CopyCut(std::string_view text, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  const size_t n = std::min<size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<uint32_t>(n);
}

MemHandle EmptyText() { return MemAlloc(1); }

// A section body longer than its limit is cut to one character less; kWholeSection
// keeps it all.
constexpr size_t kWholeSection = SIZE_MAX;

// `end` moved back before the one line break that ends the text before it (CR LF, CR,
// or in a text of any line ends LF), but not before `begin`.
size_t WithoutLastLineBreak(std::string_view text, size_t begin, size_t end, ini::LineEnds ends) {
  if (end > begin && text[end - 1] == '\n') {
    if (end - 1 > begin && text[end - 2] == '\r') return end - 2;
    return ends == ini::LineEnds::kAny ? end - 1 : end;
  }
  if (end > begin && text[end - 1] == '\r') return end - 1;
  return end;
}

MemHandle DocumentSectionBody(const char* file, const char* section, size_t limit) {
  MemHandle result = EmptyText();
  if (result == nullptr || section == nullptr) return result;
  const std::string_view text = DocumentText(DocumentForFile(file));
  if (text.empty()) return result;
  const ini::LineEnds ends = ini::DocumentLineEnds(text);
  ini::Line line;
  if (!ini::FindHeader(text, section, ends, line)) return result;
  // The body begins with the line after the header's and ends before the next header
  // line; the line break before that header, or at the end, is not part of it. In a
  // document of CR LF lines an LF alone ends no line: LFs after the last CR LF (CR LF LF
  // before a header) begin the header's line, so the body ends at that CR LF, where the
  // section writer ends it too.
  const size_t begin = line.next;
  if (begin >= text.size()) return result;
  size_t end = text.size();
  for (size_t at = begin; at < text.size(); at = line.next) {
    line = ini::LineAt(text, at, ends);
    if (ini::IsHeaderLine(text, line)) {
      end = line.begin;
      break;
    }
  }
  end = WithoutLastLineBreak(text, begin, end, ends);
  if (end <= begin) return result;
  std::string lines(text.substr(begin, end - begin));
  if (lines.size() > limit) lines.resize(limit - 1);
  // In a document of LF line ends a CR takes the place of each LF, so that its lines
  // stay lines once the line feeds are removed.
  if (ends == ini::LineEnds::kAny) std::replace(lines.begin(), lines.end(), '\n', '\r');
  MemHandle body = MemFromText(lines);
  MemFree(result);
  return body;
}

// How a line of a file ends.
enum class LineBreak { kNone, kCrLf, kCr, kLf };

LineBreak BreakOf(std::string_view text, const ini::Line& line) {
  if (line.end >= text.size()) return LineBreak::kNone;
  if (text[line.end] == '\n') return LineBreak::kLf;
  return line.next == line.end + 2 ? LineBreak::kCrLf : LineBreak::kCr;
}

// LFs alone after a CR LF line break (CR LF LF) before a header: in a document of CR LF
// lines such an LF ends no line, and the section's body ends at the CR LF. A file read
// ends its body there too, so the same bytes read alike in both modes: the empty lines
// that those LFs end, when a header follows them, are no part of the body.
class StrayLineFeeds {
 public:
  // A line of the file ended; `empty`: it held nothing.
  void Ended(bool empty, LineBreak line_break) {
    if (empty && line_break == LineBreak::kLf && after_crlf_) {
      ++gathered_;
      return;
    }
    gathered_ = 0;
    after_crlf_ = line_break == LineBreak::kCrLf;
  }
  // A header follows: the empty lines that those LFs ended leave `gathered` (each was
  // gathered as CR LF).
  void DropFrom(std::string& gathered) const {
    const size_t drop = std::min(gathered.size(), gathered_ * kGatheredBreakLength);
    gathered.resize(gathered.size() - drop);
  }

 private:
  bool after_crlf_ = false;
  size_t gathered_ = 0;
};

// The whole section of a file, lines of any length joined by CR LF, or null when the
// file cannot be read.
MemHandle FileSectionWhole(const char* file, const char* section) {
  if (file == nullptr || file[0] == '\0' || section == nullptr) return nullptr;
  std::string content;
  if (!platform::FileReadAll(LanFilePath(file).c_str(), content)) return nullptr;
  const std::string_view text = content;
  ini::Line line;
  if (!ini::FindHeader(text, section, ini::LineEnds::kAny, line)) return MemFromText("");
  std::string gathered;
  StrayLineFeeds strays;
  strays.Ended(false, BreakOf(text, line));
  for (size_t at = line.next; at < text.size(); at = line.next) {
    line = ini::LineAt(text, at, ini::LineEnds::kAny);
    if (ini::IsHeaderLine(text, line)) {
      strays.DropFrom(gathered);
      break;
    }
    // A line's text ends at a NUL, as the section reader's does.
    const std::string_view line_text = text.substr(line.begin, line.end - line.begin);
    gathered.append(line_text.substr(0, line_text.find('\0')));
    gathered.append("\r\n");
    strays.Ended(line.end == line.begin, BreakOf(text, line));
  }
  if (gathered.size() >= kGatheredBreakLength)
    gathered.resize(gathered.size() - kGatheredBreakLength);
  return MemFromText(gathered);
}

}  // namespace

MemHandle* DocumentForFile(const char* file) {
  if (file == nullptr) return nullptr;
  const size_t length = std::strlen(file);
  if (length < kMinDocumentNameLength) return nullptr;
  switch (file[length - 2]) {
    case 'B':
    case 'b':
      return &DocumentSlot(SessionDocument::kOutput);
    case 'M':
    case 'm':
      return &DocumentSlot(SessionDocument::kInput);
    default:
      return &DocumentSlot(SessionDocument::kInteractions);
  }
}

namespace {

bool IsProfileBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == '\x1a'; }

std::string_view TrimProfileBlanks(std::string_view text) {
  while (!text.empty() && IsProfileBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsProfileBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Whether the line is an entry of `key` as the profile functions read a file line:
// blanks around the key and the value are no part of them, and one pair of like quotes
// around the value is removed. Its value into `value`.
bool IsBlankTolerantEntryOf(std::string_view text, const ini::Line& line, std::string_view key,
                            std::string_view& value) {
  const std::string_view whole = text.substr(line.begin, line.end - line.begin);
  const size_t equals = whole.find('=');
  if (equals == kNotFound) return false;
  const std::string_view name = TrimProfileBlanks(whole.substr(0, equals));
  if (!ini::EqualNoCase(name, key)) return false;
  value = TrimProfileBlanks(whole.substr(equals + 1));
  if (value.size() >= 2 && value.front() == value.back() &&
      (value.front() == '"' || value.front() == '\'')) {
    value = value.substr(1, value.size() - 2);
  }
  return true;
}

// The value of `key` in the first section `section` of the document of `file`, as the
// document holds it; false when there is none. Under the standard-HACP profile the
// input document is read as the profile functions read a file, so that an entry
// written "Course_ID = {WEB-1}" is found.
bool FindDocumentValue(const char* section, const char* key, const char* file,
                       std::string_view& value) {
  if (section == nullptr || key == nullptr) return false;
  const MemHandle* slot = DocumentForFile(file);
  const bool blank_tolerant = StandardHacp() && slot == &Session().input_document;
  const std::string_view text = DocumentText(slot);
  if (text.empty()) return false;
  const ini::LineEnds ends = ini::DocumentLineEnds(text);
  ini::Line line;
  if (!ini::FindHeader(text, section, ends, line)) return false;
  const std::string_view key_name = key;
  for (size_t at = line.next; at < text.size(); at = line.next) {
    line = ini::LineAt(text, at, ends);
    if (ini::IsHeaderLine(text, line)) return false;
    if (blank_tolerant) {
      if (IsBlankTolerantEntryOf(text, line, key_name, value)) return true;
      continue;
    }
    if (ini::IsEntryOf(text, line, key_name)) {
      // The value runs to the line's end: the same span that DocumentSet replaces.
      const size_t begin = line.begin + key_name.size() + 1;
      value = text.substr(begin, line.end - begin);
      return true;
    }
  }
  return false;
}

// The buffer that the profile reads of ProfileGet and ProfileGetSeveral fill, one
// kValueBufferSize part per value, kept from call to call: a value then costs its own
// length rather than the allocation and clearing of a buffer of the largest value.
char* ReadBuffer(size_t values) {
  static std::vector<char> buffer;
  if (buffer.size() < values * kValueBufferSize) buffer.resize(values * kValueBufferSize);
  return buffer.data();
}

}  // namespace

uint32_t DocumentLookup(const char* section, const char* key, const char* default_value,
                        char* buffer, uint32_t size, const char* file) {
  if (buffer == nullptr || size == 0) return 0;
  std::memset(buffer, 0, size);
  std::string_view value;
  if (!FindDocumentValue(section, key, file, value)) {
    return CopyCut(default_value == nullptr ? "" : default_value, buffer, size);
  }
  return CopyCut(value, buffer, size);
}

MemHandle DocumentGet(const char* file, const char* section, const char* key) {
  std::string_view value;
  if (!FindDocumentValue(section, key, file, value)) value = {};
  return MemFromText(value.substr(0, kValueBufferSize - 1));
}

// The value a lookup with a buffer of kValueBufferSize bytes gives, in a block of its
// own length (NUL included); null only when memory fails.
MemHandle FileGet(const char* file, const char* section, const char* key) {
  char* buffer = ReadBuffer(1);
  std::string storage;
  const uint32_t length = platform::PrivateProfileRead(section, key, "", buffer, kValueBufferSize,
                                                       LanProfileName(file, storage));
  return MemFromText(std::string_view(buffer, length));
}

void DocumentGetSeveral(const char* file, const ProfileKey* keys, size_t count, UniqueMem* values) {
  for (size_t i = 0; i < count; ++i) {
    values[i].reset(DocumentGet(file, keys[i].section, keys[i].key));
  }
}

void FileGetSeveral(const char* file, const ProfileKey* keys, size_t count, UniqueMem* values) {
  char* buffer = ReadBuffer(count);
  std::vector<platform::ProfileQuery> queries(count);
  for (size_t i = 0; i < count; ++i) {
    queries[i] = {
        keys[i].section, keys[i].key, "", buffer + i * kValueBufferSize, kValueBufferSize, 0};
  }
  std::string storage;
  platform::PrivateProfileReadSeveral(queries.data(), count, LanProfileName(file, storage));
  for (size_t i = 0; i < count; ++i) {
    values[i].reset(MemFromText(std::string_view(queries[i].buffer, queries[i].copied)));
  }
}

MemHandle DocumentReadSection(const char* file, const char* section) {
  return DocumentSectionBody(file, section, kMaxSectionLength);
}

MemHandle FileReadSection(const char* file, const char* section) {
  if (file == nullptr || file[0] == '\0' || section == nullptr) return nullptr;
  std::string content;
  if (!platform::FileReadAll(LanFilePath(file).c_str(), content)) return nullptr;
  UniqueMem read_buffer(MemAlloc(kFileReadChunk + 1));
  char* chunk = MemLock(read_buffer.get());
  if (chunk == nullptr) return nullptr;
  const std::string pattern = ini::Concat({"[", section, "]"});
  std::string gathered;
  bool in_section = false;
  // Whether the next piece read begins a line of the file; the rest of a long line,
  // read in several pieces, is never a header.
  bool at_line_start = true;
  // Line breaks of the file that the last lines ended with, and how many of the lines
  // gathered last are LFs after a CR LF (see StrayLineFeeds).
  StrayLineFeeds strays;
  size_t position = 0;
  while (position < content.size()) {
    const bool starts_line = at_line_start;
    const size_t n = std::min(kFileReadChunk, content.size() - position);
    std::memcpy(chunk, content.data() + position, n);
    chunk[n] = '\0';
    // The bytes read end at their first NUL.
    std::string_view bytes(chunk, std::strlen(chunk));
    // A line ends at CR LF, CR alone or LF alone, so that no byte of the next line is
    // taken for a line feed and files with Unix line ends read as they look.
    const size_t line_end = bytes.find_first_of("\r\n");
    std::string line;
    at_line_start = true;
    LineBreak line_break = LineBreak::kNone;
    if (line_end != kNotFound) {
      line.assign(bytes.substr(0, line_end));
      position += line_end + 1;
      line_break = bytes[line_end] == '\r' ? LineBreak::kCr : LineBreak::kLf;
      if (bytes[line_end] == '\r' && position < content.size() && content[position] == '\n') {
        ++position;
        line_break = LineBreak::kCrLf;
      }
    } else {
      line.assign(bytes);
      position += n;
      // A long line cut at the end of a full read: its own line break follows at once
      // and ends this piece, not a further empty line.
      if (position < content.size() && ini::IsLineBreak(content[position])) {
        if (content[position] == '\r' && position + 1 < content.size() &&
            content[position + 1] == '\n') {
          ++position;
        }
        ++position;
      } else {
        at_line_start = position >= content.size();
      }
    }
    // A header stands at the start of a line, after blanks, as the profile functions
    // read it.
    const ini::Line whole{0, line.size(), line.size()};
    if (!in_section) {
      in_section = starts_line && StartsWithNoCase(line, ini::FirstNonBlank(line, whole), pattern);
      strays.Ended(line.empty(), line_break);
      continue;
    }
    if (starts_line && ini::IsHeaderLine(line, whole)) {
      strays.DropFrom(gathered);
      break;
    }
    if (gathered.size() + 1 + line.size() > kMaxSectionLength) break;
    TrimLineEnd(line.data());
    gathered.append(line.c_str());
    gathered.append("\r\n");
    strays.Ended(line.empty(), line_break);
  }
  MemUnlock(read_buffer.get());
  if (gathered.size() >= kGatheredBreakLength)
    gathered.resize(gathered.size() - kGatheredBreakLength);
  return MemFromText(gathered);
}

MemHandle DocumentReadWholeSection(const char* file, const char* section) {
  return DocumentSectionBody(file, section, kWholeSection);
}

MemHandle FileReadWholeSection(const char* file, const char* section) {
  return FileSectionWhole(file, section);
}

MemHandle CrToCrLf(const char* text) {
  if (text == nullptr) return nullptr;
  const std::string_view in = text;
  std::string out;
  out.reserve(in.size() + 16);
  for (size_t i = 0; i < in.size(); ++i) {
    out += in[i];
    if (in[i] == '\r' && (i + 1 == in.size() || in[i + 1] != '\n')) out += '\n';
  }
  return MemFromText(out);
}

void RemoveLineFeeds(MemHandle handle) {
  char* text = MemLock(handle);
  if (text == nullptr) return;
  const uint32_t size = MemSize(handle);
  uint32_t out = 0;
  for (uint32_t i = 0; i < size && text[i] != '\0'; ++i) {
    if (text[i] != '\n') text[out++] = text[i];
  }
  if (out < size) std::memset(text + out, 0, 1);
  MemUnlock(handle);
}

void TrimLineEnd(char* text) {
  if (text == nullptr) return;
  size_t length = std::strlen(text);
  while (length > 0 && IsLineBreak(text[length - 1])) text[--length] = '\0';
}

}  // namespace qv
