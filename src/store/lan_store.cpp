// The LAN backend of the CMI store: the AICC files, through the platform layer. Every
// read and write of a LAN value, section and journal record is here.
#include "store/lan_store.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "store/cmi_store.h"
#include "store/file_set.h"
#include "store/ini_text.h"
#include "store/session_state.h"

namespace qv {

// What the LAN backend keeps from call to call.
struct LanBackend : CmiBackend {
  // The buffer that the profile reads of ProfileGet and ProfileGetSeveral fill, one
  // kValueBufferSize part per value, kept from call to call: a value then costs its own
  // length rather than the allocation and clearing of a buffer of the largest value.
  std::vector<char> read_buffer;

  char* ReadBuffer(size_t values) {
    if (read_buffer.size() < values * kValueBufferSize)
      read_buffer.resize(values * kValueBufferSize);
    return read_buffer.data();
  }
};

namespace {

using ini::kLineBreak;
using ini::kNotFound;
using ini::LocateSection;
using ini::SectionSpan;
using ini::StartsWithNoCase;
using ini::TextOrEmpty;

// Room for the CR LF that separates gathered lines in a section read from a file.
constexpr size_t kGatheredBreakLength = 2;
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

std::string Header(std::string_view section, size_t max_length) {
  return ini::Concat({"[", section.substr(0, max_length), "]"});
}

}  // namespace

// The value a lookup with a buffer of kValueBufferSize bytes gives, in a block of its
// own length (NUL included); null only when memory fails.
MemHandle FileGet(CmiBackend& self, const char* file, const char* section, const char* key) {
  char* buffer = static_cast<LanBackend&>(self).ReadBuffer(1);
  std::string storage;
  const uint32_t length = platform::PrivateProfileRead(section, key, "", buffer, kValueBufferSize,
                                                       LanProfileName(file, storage));
  return MemFromText(std::string_view(buffer, length));
}

void FileGetSeveral(CmiBackend& self, const char* file, const ProfileKey* keys, size_t count,
                    UniqueMem* values) {
  char* buffer = static_cast<LanBackend&>(self).ReadBuffer(count);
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

MemHandle FileReadSection(CmiBackend& /*self*/, const char* file, const char* section) {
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

MemHandle FileReadWholeSection(CmiBackend& /*self*/, const char* file, const char* section) {
  return FileSectionWhole(file, section);
}

void FileSet(CmiBackend& /*self*/, const char* file, const char* section, const char* key,
             const char* value) {
  if (section == nullptr || key == nullptr) return;
  std::string storage;
  if (!platform::PrivateProfileWrite(section, key, value == nullptr ? "" : value,
                                     LanProfileName(file, storage))) {
    NoteWriteFailure();
  }
}

namespace {

struct SectionEdit {
  std::string_view section;
  std::string_view body;
};

// The file's text with `section` replaced (or added) by the edit's body; a new file gets
// the header of a new file.
bool EditSection(bool exists, std::string_view old, std::string& out, const void* context) {
  const auto* edit = static_cast<const SectionEdit*>(context);
  if (!exists) {
    out = ini::Concat({Header(edit->section, kNewFileHeaderNameLength), kLineBreak, edit->body});
    return true;
  }
  // A file's lines end as the profile functions read them: CR LF, CR or LF.
  const SectionSpan span = LocateSection(old, edit->section, ini::LineEnds::kAny);
  out.assign(old.substr(0, span.header));
  if (span.is_new) out += kLineBreak;
  out += Header(edit->section, kRewrittenHeaderNameLength);
  out += kLineBreak;
  out += edit->body;
  out += old.substr(span.end);
  return true;
}

}  // namespace

void FileWriteSection(CmiBackend& /*self*/, const char* file_name, const char* section,
                      const char* text) {
  if (file_name == nullptr || file_name[0] == '\0' || section == nullptr) return;
  const std::string path = LanFilePath(file_name);
  if (path.empty()) {
    NoteWriteFailure();
    return;
  }
  // Read and replaced under the file's write lock, so that another writer's edit made
  // meanwhile is not undone.
  const SectionEdit edit{section, TextOrEmpty(text)};
  if (!platform::FileEdit(path.c_str(), EditSection, &edit)) NoteWriteFailure();
}

namespace {

constexpr char kEvaluationSection[] = "Evaluation";

bool LanIsNewFile(CmiBackend& /*self*/, const char* file) {
  const std::string path = LanFilePath(file);
  return !path.empty() && !platform::FileExists(path.c_str());
}

// The journal is the file that PARAM.CMI names under [Evaluation]; its name, the course
// and the student come from one reading of the input file.
void LanAppendRecord(CmiBackend& /*self*/, const JournalRecord& record) {
  const ProfileKey keys[] = {
      {kEvaluationSection, kInteractionsFileKey}, record.course, record.student};
  UniqueMem values[std::size(keys)];
  CmiGetValues(keys, std::size(keys), values);
  const UniqueMem& file = values[0];
  if (!file) {
    NoteWriteFailure();
    return;
  }
  // An input that names no journal keeps no records: that is the input's choice.
  if (MemLength(file.get()) == 0) return;
  // A bare name lies in the Windows directory, beside an output file of a bare name.
  const std::string path = LanFilePath(file.str().c_str());
  if (path.empty() || !values[1] || !values[2]) {
    NoteWriteFailure();
    return;
  }
  const std::string line = record.line(values[1].str(), values[2].str());
  // The journal is created, with its header, only when it is not there; an existing
  // journal is only ever appended to, so earlier records are never lost.
  bool written = false;
  if (platform::FileExists(path.c_str())) {
    written = platform::FileAppend(path.c_str(), line);
  } else if (platform::FileCreate(path.c_str(), record.header + line)) {
    written = true;
  } else if (platform::FileExists(path.c_str())) {
    // Made by someone else meanwhile: FileCreate never empties a file that exists.
    written = platform::FileAppend(path.c_str(), line);
  }
  if (!written) NoteWriteFailure();
}

// The LAN backend's one object.
LanBackend lan_backend;

}  // namespace

constexpr CmiStore kLanStore = {
    .name = "LAN",
    .backend = &lan_backend,
    .get = FileGet,
    .get_several = FileGetSeveral,
    .get_section = FileReadSection,
    .get_whole_section = FileReadWholeSection,
    .set = FileSet,
    .set_section = FileWriteSection,
    .is_new_file = LanIsNewFile,
    .append_record = LanAppendRecord,
};

}  // namespace qv
