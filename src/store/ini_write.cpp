#include "store/ini_write.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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
  span.header = ini::HeaderStart(text, line);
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

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ini::LowerAscii(c);
  return out;
}

// A set of names, letter case aside, held as 64-bit hashes in one open-addressed table:
// a few bytes a name, so that a section of many thousand keys stays in the processor's
// cache and a look-up costs the same however many there are. Two names may share a hash;
// then a new name is taken to be there already, which only sends its edit the long way.
class NameHashes {
 public:
  void clear() {
    slots_.clear();
    count_ = 0;
  }
  bool contains(std::string_view name) const {
    if (slots_.empty()) return false;
    const uint64_t hash = Hash(name);
    for (size_t at = hash & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at] == hash) return true;
      if (slots_[at] == kEmpty) return false;
    }
  }
  void insert(std::string_view name) { Put(Hash(name)); }

 private:
  static constexpr uint64_t kEmpty = 0;
  static constexpr size_t kFirstSlots = 64;

  static uint64_t Hash(std::string_view name) {
    uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (const char c : name) {
      hash ^= static_cast<unsigned char>(ini::LowerAscii(c));
      hash *= 1099511628211ULL;
    }
    return hash == kEmpty ? 1 : hash;
  }
  void Put(uint64_t hash) {
    // At most half the slots are used, so that a look-up meets an empty one soon.
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    for (size_t at = hash & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at] == hash) return;
      if (slots_[at] == kEmpty) {
        slots_[at] = hash;
        ++count_;
        return;
      }
    }
  }
  void Grow() {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? kFirstSlots : old.size() * 2, kEmpty);
    count_ = 0;
    for (const uint64_t hash : old) {
      if (hash != kEmpty) Put(hash);
    }
  }

  std::vector<uint64_t> slots_;
  size_t count_ = 0;
};

// What the last edit of a document left known about the section it edited, so that an
// entry of a new key goes into that section without a scan of the whole text (a lesson
// that sets many custom fields would otherwise pay for every field set before). It
// holds only while the document's block keeps the stamp that edit left: any lock or
// resize since (a read, a send, another kind of edit) makes it stale.
struct SectionMemo {
  MemHandle document = nullptr;
  uint64_t stamp = 0;
  size_t length = 0;       // the text's length
  std::string section;     // lowercased
  bool at_end = true;      // the section runs to the end of the text
  size_t next_header = 0;  // else: where the line of the next header begins
  // The names before the first '=' of the section's lines: the keys that the section
  // has an entry of.
  NameHashes keys;
};

SectionMemo& Memo() {
  static SectionMemo memo;
  return memo;
}

// Notes what `text`, now stored in `slot`, holds for `section`: the same walk over the
// section's lines that DocumentSet makes.
void RememberSection(MemHandle slot, const std::string& text, std::string_view section) {
  SectionMemo& memo = Memo();
  memo.document = nullptr;
  memo.keys.clear();
  ini::Line line;
  if (ini::DocumentLineEnds(text) != ini::LineEnds::kCr ||
      !ini::FindHeader(text, section, ini::LineEnds::kCr, line)) {
    return;
  }
  memo.at_end = true;
  while (line.next < text.size()) {
    line = ini::LineAt(text, line.next, ini::LineEnds::kCr);
    if (ini::IsHeaderLine(text, line)) {
      memo.at_end = false;
      memo.next_header = line.begin;
      break;
    }
    const std::string_view body(text.data() + line.begin, line.end - line.begin);
    const size_t equals = body.find('=');
    if (equals != std::string_view::npos) memo.keys.insert(body.substr(0, equals));
  }
  memo.document = slot;
  memo.stamp = MemStamp(slot);
  memo.length = text.size();
  memo.section = Lower(section);
}

// Whether an entry of `key` with `value` can go in as a new line by the memo: the key
// is new to the section, and neither key nor value can make a line break, a header or
// another entry's name.
bool FitsMemo(MemHandle slot, std::string_view section, std::string_view key,
              std::string_view value) {
  const SectionMemo& memo = Memo();
  if (memo.document == nullptr || memo.document != slot || memo.stamp != MemStamp(slot)) {
    return false;
  }
  if (key.find_first_of("=\r\n") != std::string_view::npos ||
      value.find_first_of("\r\n") != std::string_view::npos) {
    return false;
  }
  size_t first = 0;
  while (first < key.size() && ini::IsLeadingBlank(key[first])) ++first;
  if (first < key.size() && key[first] == '[') return false;
  return section.size() == memo.section.size() && ini::StartsWithNoCase(section, 0, memo.section) &&
         !memo.keys.contains(key);
}

// StoreEdited, and the stored text's memo of `section` for the next edit.
void StoreRemembered(MemHandle& slot, const std::string& text, std::string_view section) {
  if (StoreDocument(slot, text)) {
    RememberSection(slot, text, section);
  } else {
    NoteWriteFailure();
  }
}

// Puts the entry line in by the memo: before the next header, or after the last line.
// False (and the slot untouched) when memory fails.
bool InsertByMemo(MemHandle& slot, std::string_view key, const std::string& entry) {
  SectionMemo& memo = Memo();
  const std::string addition =
      memo.at_end ? ini::Concat({kLineBreak, entry}) : ini::Concat({entry, kLineBreak});
  const size_t length = memo.length + addition.size();
  if (length + 1 > UINT32_MAX) return false;
  MemHandle grown = MemResize(slot, std::max(static_cast<uint32_t>(length + 1), MemSize(slot)));
  if (grown == nullptr) return false;
  slot = grown;
  char* bytes = MemLock(slot);
  if (bytes == nullptr) return false;
  const size_t at = memo.at_end ? memo.length : memo.next_header;
  std::memmove(bytes + at + addition.size(), bytes + at, memo.length - at);
  std::memcpy(bytes + at, addition.data(), addition.size());
  bytes[length] = '\0';
  MemUnlock(slot);
  memo.document = slot;
  memo.stamp = MemStamp(slot);
  memo.length = length;
  if (!memo.at_end) memo.next_header += addition.size();
  memo.keys.insert(key);
  return true;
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
  if (FitsMemo(*slot, section_name, key_name, new_value)) {
    if (!InsertByMemo(*slot, key_name, entry)) {
      Memo().document = nullptr;
      NoteWriteFailure();
    }
    return;
  }
  std::string text;
  if (*slot == nullptr) {
    text = ini::Concat({"[", section_name, "]\r\n", entry});
    StoreRemembered(*slot, text, section_name);
    return;
  }
  text = EditableDocument(*slot);
  const ini::LineEnds ends = ini::LineEnds::kCr;
  ini::Line line;
  if (text.empty() || !ini::FindHeader(text, section_name, ends, line)) {
    text = ini::Concat({text, "\r\n[", section_name, "]\r\n", entry});
    StoreRemembered(*slot, text, section_name);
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
  StoreRemembered(*slot, text, section_name);
}

void FileSet(const char* file, const char* section, const char* key, const char* value) {
  if (section == nullptr || key == nullptr) return;
  std::string storage;
  if (!platform::PrivateProfileWrite(section, key, value == nullptr ? "" : value,
                                     LanProfileName(file, storage))) {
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

void FileWriteSection(const char* file_name, const char* section, const char* text) {
  if (file_name == nullptr || file_name[0] == '\0' || section == nullptr) return;
  const std::string path = LanFilePath(file_name);
  if (path.empty()) {
    NoteWriteFailure();
    return;
  }
  // Read and replaced under the file's write lock, so that another writer's edit made
  // meanwhile is not undone.
  const SectionEdit edit{section, Text(text)};
  if (!platform::FileEdit(path.c_str(), EditSection, &edit)) NoteWriteFailure();
}

}  // namespace qv
