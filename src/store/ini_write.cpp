#include "store/ini_write.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "store/file_set.h"
#include "store/ini_read.h"
#include "store/ini_text.h"
#include "store/mem_handle.h"
#include "store/session_state.h"

namespace qv {
namespace {


constexpr std::string_view kLineBreak = "\r\n";

std::string_view Text(const char* text) { return text == nullptr ? std::string_view() : text; }

// Puts `text` into the slot: a new block of exactly its size when the slot is empty,
// else the slot's block resized to fit. False (and the slot untouched) when memory fails.
bool StoreDocument(MemHandle& slot, const std::string& text) {
  if (text.size() + 1 > UINT32_MAX) return false;
  const auto size = static_cast<uint32_t>(text.size() + 1);
  if (slot == nullptr) {
    slot = MemFromText(text);
    return slot != nullptr;
  }
  MemHandle resized = MemResize(slot, std::max(size, MemSize(slot)));
  if (resized == nullptr) return false;
  slot = resized;
  char* bytes = MemLock(slot);
  if (bytes == nullptr) return false;
  std::memset(bytes, 0, MemSize(slot));
  std::memcpy(bytes, text.data(), text.size());
  MemUnlock(slot);
  return true;
}

// StoreDocument, with a failure recorded: the edit is lost, the slot keeps its document.
void StoreEdited(MemHandle& slot, const std::string& text) {
  if (!StoreDocument(slot, text)) NoteWriteFailure();
}

// Where the section to replace lies in `text`: the header's '[' (the end of the text for
// a new section) and the end of the old section (the CR before the next header, or the
// end of the text).
struct SectionSpan {
  size_t header = 0;
  size_t end = 0;
  bool is_new = true;
};

SectionSpan LocateSection(std::string_view text, std::string_view section, ini::LineEnds ends) {
  SectionSpan span;
  ini::Line line;
  if (!ini::FindHeader(text, section, ends, line)) {
    span.header = span.end = text.size();
    return span;
  }
  span.is_new = false;
  span.header = ini::FirstNonBlank(text, line);
  span.end = text.size();
  for (size_t at = line.next; at < text.size(); at = line.next) {
    line = ini::LineAt(text, at, ends);
    if (ini::IsHeaderLine(text, line)) {
      // The line break before the next header stays with it.
      span.end = ini::BreakBefore(text, line.begin);
      break;
    }
  }
  return span;
}

// The text of a document that is about to be edited. A document of LF line ends gets
// CR LF ones first, so that the CR LF lines that the edit adds leave every other line
// reading as before.
std::string EditableDocument(MemHandle slot) {
  std::string text = MemString(slot);
  if (ini::DocumentLineEnds(text) == ini::LineEnds::kAny) {
    std::string converted;
    converted.reserve(text.size() + std::count(text.begin(), text.end(), '\n'));
    for (const char c : text) {
      if (c == '\n') converted += '\r';
      converted += c;
    }
    text.swap(converted);
  }
  return text;
}

std::string Header(std::string_view section, size_t max_length) {
  return ini::Concat({"[", section.substr(0, max_length), "]"});
}

}  // namespace

void DocumentSet(const char* file, const char* section, const char* key, const char* value) {
  MemHandle* slot = DocumentForFile(file);
  if (slot == nullptr || section == nullptr || key == nullptr) return;
  UniqueMem converted(CrToCrLf(value == nullptr ? "" : value));
  if (!converted) {
    NoteWriteFailure();
    return;
  }
  const std::string new_value = converted.str();
  const std::string_view section_name = section;
  const std::string_view key_name = key;
  const std::string entry = ini::Concat({key_name, "=", new_value});
  if (*slot == nullptr) {
    StoreEdited(*slot, ini::Concat({"[", section_name, "]\r\n", entry}));
    return;
  }
  std::string text = EditableDocument(*slot);
  const ini::LineEnds ends = ini::LineEnds::kCr;
  ini::Line line;
  if (text.empty() || !ini::FindHeader(text, section_name, ends, line)) {
    StoreEdited(*slot, ini::Concat({text, "\r\n[", section_name, "]\r\n", entry}));
    return;
  }
  for (;;) {
    if (line.next >= text.size()) {
      text.append(kLineBreak).append(entry);
      break;
    }
    line = ini::LineAt(text, line.next, ends);
    if (ini::IsHeaderLine(text, line)) {
      // The new entry becomes the section's last line, right before the next header.
      text.insert(line.begin, ini::Concat({entry, kLineBreak}));
      break;
    }
    if (ini::IsEntryOf(text, line, key_name)) {
      // The old value runs to the line's end: the same span that DocumentLookup reads.
      const size_t begin = line.begin + key_name.size() + 1;
      text.replace(begin, line.end - begin, new_value);
      break;
    }
  }
  StoreEdited(*slot, text);
}

void ProfileSet(const char* file, const char* section, const char* key, const char* value) {
  if (file == nullptr || file[0] == '\0') return;
  if (Session().mode == SessionMode::kWeb) {
    DocumentSet(file, section, key, value);
    return;
  }
  if (section == nullptr || key == nullptr) return;
  if (!platform::PrivateProfileWrite(section, key, value == nullptr ? "" : value, file)) {
    NoteWriteFailure();
  }
}

void DocumentWriteSection(const char* file, const char* section, const char* text) {
  MemHandle* slot = DocumentForFile(file);
  if (slot == nullptr || section == nullptr) return;
  const std::string_view section_name = section;
  const std::string_view body = Text(text);
  const std::string header = ini::Concat({"[", section_name, "]"});
  if (*slot == nullptr) {
    StoreEdited(*slot, ini::Concat({header, kLineBreak, body}));
    return;
  }
  const std::string old = EditableDocument(*slot);
  const SectionSpan span = LocateSection(old, section_name, ini::LineEnds::kCr);
  std::string rebuilt = old.substr(0, span.header);
  if (span.is_new) rebuilt += kLineBreak;
  rebuilt += header;
  rebuilt += kLineBreak;
  rebuilt += body;
  rebuilt += old.substr(span.end);
  StoreEdited(*slot, rebuilt);
}

void FileWriteSection(const char* file_name, const char* section, const char* text) {
  if (file_name == nullptr || file_name[0] == '\0' || section == nullptr) return;
  const std::string path = LanFilePath(file_name);
  if (path.empty()) {
    NoteWriteFailure();
    return;
  }
  const char* file = path.c_str();
  const std::string_view section_name = section;
  const std::string_view body = Text(text);
  if (!platform::FileExists(file)) {
    if (!platform::FileReplace(file, ini::Concat({Header(section_name, kNewFileHeaderNameLength),
                                                  kLineBreak, body}))) {
      NoteWriteFailure();
    }
    return;
  }
  std::string old;
  if (!platform::FileReadAll(file, old)) {
    NoteWriteFailure();
    return;
  }
  // A file's lines end as the profile functions read them: CR LF, CR or LF.
  const SectionSpan span = LocateSection(old, section_name, ini::LineEnds::kAny);
  std::string rebuilt = old.substr(0, span.header);
  if (span.is_new) rebuilt += kLineBreak;
  rebuilt += Header(section_name, kRewrittenHeaderNameLength);
  rebuilt += kLineBreak;
  rebuilt += body;
  rebuilt += old.substr(span.end);
  if (!platform::FileReplace(file, rebuilt)) NoteWriteFailure();
}

void ProfileSetSection(const char* file, const char* section, const char* text) {
  if (file == nullptr || file[0] == '\0') return;
  UniqueMem converted(CrToCrLf(text == nullptr ? "" : text));
  if (!converted) {
    NoteWriteFailure();
    return;
  }
  const std::string body = converted.str();
  if (Session().mode == SessionMode::kWeb) {
    DocumentWriteSection(file, section, body.c_str());
  } else {
    FileWriteSection(file, section, body.c_str());
  }
}

}  // namespace qv
