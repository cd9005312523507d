// The Web backend of the CMI store: the session's documents, which HACP fetched and
// sends (input, output and interactions). Every read and write of a Web value, section
// and journal record is here.
#include "store/web_store.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "store/cmi_store.h"
#include "store/file_set.h"
#include "store/ini_text.h"
#include "store/server_profile.h"
#include "store/session_state.h"

namespace qv {
namespace {

using ini::kLineBreak;
using ini::kNotFound;
using ini::LocateSection;
using ini::SectionSpan;
using ini::TextOrEmpty;

// The shortest file name whose next-to-last character can select a document.
constexpr size_t kMinDocumentNameLength = 2;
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
// document holds it; false when there is none. Where the server's dialect allows blanks
// around '=', the input document is read as the profile functions read a file, so that
// an entry written "Course_ID = {WEB-1}" is found.
bool FindDocumentValue(const char* section, const char* key, const char* file,
                       std::string_view& value) {
  if (section == nullptr || key == nullptr) return false;
  const MemHandle* slot = DocumentForFile(file);
  const bool blank_tolerant = Dialect().blanks_around_equals && slot == &Session().input_document;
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

// Notes what `text`, now stored in `slot`, holds for `section`: the same walk over the
// section's lines that DocumentSet makes.
void RememberSection(SectionMemo& memo, MemHandle slot, const std::string& text,
                     std::string_view section) {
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
bool FitsMemo(const SectionMemo& memo, MemHandle slot, std::string_view section,
              std::string_view key, std::string_view value) {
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
void StoreRemembered(SectionMemo& memo, MemHandle& slot, const std::string& text,
                     std::string_view section) {
  if (StoreDocument(slot, text)) {
    RememberSection(memo, slot, text, section);
  } else {
    NoteWriteFailure();
  }
}

// Puts the entry line in by the memo: before the next header, or after the last line.
// False (and the slot untouched) when memory fails.
bool InsertByMemo(SectionMemo& memo, MemHandle& slot, std::string_view key,
                  const std::string& entry) {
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

// The value of an entry of `key` in `section` replaced in the slot's block itself, with
// the bytes that the block ends up holding the same as DocumentSet's edit of a copy
// leaves: the text, and zeros to the block's end. Only for a document of CR LF lines and
// a value without a CR (one that cannot make a new line, so the section's lines and keys
// stay as they were): a lesson sets the same few entries again and again, and each set
// then costs one move of the text after the entry. The memo is kept up to date when it
// held for the section. False when there is no such entry (nothing changed then).
bool ReplaceInPlace(SectionMemo& memo, MemHandle& slot, std::string_view section,
                    std::string_view key, std::string_view value) {
  const bool memo_held = memo.document == slot && memo.stamp == MemStamp(slot) &&
                         section.size() == memo.section.size() &&
                         ini::StartsWithNoCase(section, 0, memo.section);
  const char* bytes = MemLock(slot);
  if (bytes == nullptr) return false;
  const std::string_view text(bytes, MemLength(slot));
  MemUnlock(slot);
  ini::Line line;
  if (ini::DocumentLineEnds(text) != ini::LineEnds::kCr ||
      !ini::FindHeader(text, section, ini::LineEnds::kCr, line)) {
    return false;
  }
  size_t begin = 0;
  size_t end = 0;
  for (;;) {
    if (line.next >= text.size()) return false;
    line = ini::LineAt(text, line.next, ini::LineEnds::kCr);
    if (ini::IsHeaderLine(text, line)) return false;
    if (ini::IsEntryOf(text, line, key)) {
      begin = line.begin + key.size() + 1;
      end = line.end;
      break;
    }
  }
  const size_t old_length = text.size();
  const size_t length = old_length - (end - begin) + value.size();
  memo.document = nullptr;
  if (length + 1 > UINT32_MAX) {
    NoteWriteFailure();
    return true;
  }
  MemHandle resized = MemResize(slot, std::max(static_cast<uint32_t>(length + 1), MemSize(slot)));
  if (resized == nullptr) {
    NoteWriteFailure();
    return true;
  }
  slot = resized;
  char* edited = MemLock(slot);
  if (edited == nullptr) {
    NoteWriteFailure();
    return true;
  }
  std::memmove(edited + begin + value.size(), edited + end, old_length - end);
  std::memcpy(edited + begin, value.data(), value.size());
  std::memset(edited + length, 0, MemSize(slot) - length);
  MemUnlock(slot);
  if (memo_held) {
    memo.document = slot;
    memo.stamp = MemStamp(slot);
    memo.length = length;
    if (!memo.at_end) memo.next_header = memo.next_header + length - old_length;
  }
  return true;
}

// The document that `file` selects by its next-to-last character; false for a name
// too short to select one.
bool DocumentNamed(const char* file, SessionDocument& document) {
  if (file == nullptr) return false;
  const size_t length = std::strlen(file);
  if (length < kMinDocumentNameLength) return false;
  switch (file[length - 2]) {
    case 'B':
    case 'b':
      document = SessionDocument::kOutput;
      break;
    case 'M':
    case 'm':
      document = SessionDocument::kInput;
      break;
    default:
      document = SessionDocument::kInteractions;
      break;
  }
  return true;
}

}  // namespace

// What the Web backend keeps from call to call, and its hold on the documents: it is
// their one writer (DocumentKey), the session state their owner.
struct WebBackend : CmiBackend {
  SectionMemo memo;

  // The slot of the document that `file` selects, to edit; null when it selects none.
  static MemHandle* Slot(const char* file) {
    SessionDocument document;
    return DocumentNamed(file, document) ? &DocumentSlot(document, DocumentKey()) : nullptr;
  }
  static MemHandle& Slot(SessionDocument document) { return DocumentSlot(document, DocumentKey()); }
};

const MemHandle* DocumentForFile(const char* file) {
  SessionDocument document;
  if (!DocumentNamed(file, document)) return nullptr;
  const SessionState& session = Session();
  switch (document) {
    case SessionDocument::kOutput:
      return &session.output_document;
    case SessionDocument::kInput:
      return &session.input_document;
    case SessionDocument::kInteractions:
      break;
  }
  return &session.interactions_document;
}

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

MemHandle DocumentGet(CmiBackend& /*self*/, const char* file, const char* section,
                      const char* key) {
  std::string_view value;
  if (!FindDocumentValue(section, key, file, value)) value = {};
  return MemFromText(value.substr(0, kValueBufferSize - 1));
}

void DocumentGetSeveral(CmiBackend& self, const char* file, const ProfileKey* keys, size_t count,
                        UniqueMem* values) {
  for (size_t i = 0; i < count; ++i) {
    values[i].reset(DocumentGet(self, file, keys[i].section, keys[i].key));
  }
}

MemHandle DocumentReadSection(CmiBackend& /*self*/, const char* file, const char* section) {
  return DocumentSectionBody(file, section, kMaxSectionLength);
}

MemHandle DocumentReadWholeSection(CmiBackend& /*self*/, const char* file, const char* section) {
  return DocumentSectionBody(file, section, kWholeSection);
}

void DocumentSet(CmiBackend& self, const char* file, const char* section, const char* key,
                 const char* value) {
  SectionMemo& memo = static_cast<WebBackend&>(self).memo;
  MemHandle* slot = WebBackend::Slot(file);
  if (slot == nullptr || section == nullptr || key == nullptr) return;
  const char* given = value == nullptr ? "" : value;
  const std::string_view section_name = section;
  const std::string_view key_name = key;
  // A value without a CR is the same once CRs have LFs after them: a key new to the
  // section that the last edit noted goes in by the memo, without a look at the text,
  // and any other such value has its entry, if there is one, replaced in place.
  if (std::strchr(given, '\r') == nullptr) {
    if (FitsMemo(memo, *slot, section_name, key_name, given)) {
      if (!InsertByMemo(memo, *slot, key_name, ini::Concat({key_name, "=", given}))) {
        memo.document = nullptr;
        NoteWriteFailure();
      }
      return;
    }
    if (*slot != nullptr && ReplaceInPlace(memo, *slot, section_name, key_name, given)) return;
  }
  UniqueMem converted(CrToCrLf(given));
  if (!converted) {
    NoteWriteFailure();
    return;
  }
  const std::string new_value = converted.str();
  const std::string entry = ini::Concat({key_name, "=", new_value});
  if (FitsMemo(memo, *slot, section_name, key_name, new_value)) {
    if (!InsertByMemo(memo, *slot, key_name, entry)) {
      memo.document = nullptr;
      NoteWriteFailure();
    }
    return;
  }
  std::string text;
  if (*slot == nullptr) {
    text = ini::Concat({"[", section_name, "]\r\n", entry});
    StoreRemembered(memo, *slot, text, section_name);
    return;
  }
  text = EditableDocument(*slot);
  const ini::LineEnds ends = ini::LineEnds::kCr;
  ini::Line line;
  if (text.empty() || !ini::FindHeader(text, section_name, ends, line)) {
    text = ini::Concat({text, "\r\n[", section_name, "]\r\n", entry});
    StoreRemembered(memo, *slot, text, section_name);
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
  StoreRemembered(memo, *slot, text, section_name);
}

void DocumentWriteSection(CmiBackend& /*self*/, const char* file, const char* section,
                          const char* text) {
  MemHandle* slot = WebBackend::Slot(file);
  if (slot == nullptr || section == nullptr) return;
  const std::string_view section_name = section;
  const std::string_view body = TextOrEmpty(text);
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

// A document is never known not to be there: the server may hold what it was given.
bool WebIsNewFile(CmiBackend& /*self*/, const char* /*file*/) { return false; }

// The journal is the interactions document; course and student are looked up at each
// record.
void WebAppendRecord(CmiBackend& /*self*/, const JournalRecord& record) {
  const UniqueMem course(CmiGetValue(record.course.section, record.course.key));
  const UniqueMem student(course ? CmiGetValue(record.student.section, record.student.key)
                                 : nullptr);
  if (!course || !student) {
    NoteWriteFailure();
    return;
  }
  MemHandle& slot = WebBackend::Slot(SessionDocument::kInteractions);
  std::string addition = slot == nullptr ? record.header : std::string();
  addition.append(record.line(course.str(), student.str()));
  if (slot == nullptr) {
    slot = MemFromText(addition);
    if (slot == nullptr) NoteWriteFailure();
    return;
  }
  // The document's length is known from the last append, so a record costs the same
  // however long the journal has grown.
  if (!MemAppend(slot, addition)) NoteWriteFailure();
}

// The Web backend's one object.
WebBackend web_backend;

}  // namespace

constexpr CmiStore kWebStore = {
    .name = "Web",
    .backend = &web_backend,
    .get = DocumentGet,
    .get_several = DocumentGetSeveral,
    .get_section = DocumentReadSection,
    .get_whole_section = DocumentReadWholeSection,
    .set = DocumentSet,
    .set_section = DocumentWriteSection,
    .is_new_file = WebIsNewFile,
    .append_record = WebAppendRecord,
};

}  // namespace qv
