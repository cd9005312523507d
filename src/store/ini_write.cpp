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

using ini::IsLineBreak;
using ini::kNotFound;
using ini::StartsWithNoCase;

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

std::string SlotText(MemHandle slot) { return MemString(slot); }

// Where the section to replace lies in `text`: the header's '[' (the end of the text for
// a new section) and the end of the old section (the CR before the next header, or the
// end of the text).
struct SectionSpan {
  size_t header = 0;
  size_t end = 0;
  bool is_new = true;
};

SectionSpan LocateSection(std::string_view text, std::string_view section) {
  SectionSpan span;
  const size_t header = ini::FindHeader(text, section);
  if (header == kNotFound) {
    span.header = span.end = text.size();
    return span;
  }
  span.is_new = false;
  span.header = header;
  span.end = text.size();
  const size_t body = header + section.size() + 2;
  for (size_t i = body; i < text.size(); ++i) {
    if (text[i] == '[' && i > 0 && IsLineBreak(text[i - 1])) {
      // The line break before the bracket: a CR LF, or a CR or LF alone.
      span.end = i - 1;
      if (text[span.end] == '\n' && span.end > body && text[span.end - 1] == '\r') --span.end;
      break;
    }
  }
  return span;
}

std::string Header(std::string_view section, size_t max_length) {
  return ini::Concat({"[", section.substr(0, max_length), "]"});
}

}  // namespace

void DocumentSet(const char* file, const char* section, const char* key, const char* value) {
  MemHandle* slot = DocumentForFile(file);
  if (slot == nullptr || section == nullptr || key == nullptr) return;
  UniqueMem converted(CrToCrLf(value == nullptr ? "" : value));
  if (!converted) return;
  const std::string new_value = converted.str();
  const std::string_view section_name = section;
  const std::string_view key_name = key;
  const std::string entry = ini::Concat({key_name, "=", new_value});
  if (*slot == nullptr) {
    StoreDocument(*slot, ini::Concat({"[", section_name, "]\r\n", entry}));
    return;
  }
  std::string text = SlotText(*slot);
  const size_t header = text.empty() ? kNotFound : ini::FindHeader(text, section_name);
  if (header == kNotFound) {
    StoreDocument(*slot, ini::Concat({text, "\r\n[", section_name, "]\r\n", entry}));
    return;
  }
  for (size_t i = header + section_name.size() + 1; i < text.size(); ++i) {
    if (text[i] == '[' && IsLineBreak(text[i - 1])) {
      text.insert(i, ini::Concat({entry, kLineBreak}));
      break;
    }
    if (i + 1 == text.size()) {
      text.append(kLineBreak).append(entry);
      break;
    }
    if (IsLineBreak(text[i]) && StartsWithNoCase(text, i + 1, key_name) &&
        i + 1 + key_name.size() < text.size() && text[i + 1 + key_name.size()] == '=') {
      const size_t begin = i + 2 + key_name.size();
      size_t end = text.find_first_of("\r\n", begin);
      if (end == kNotFound) end = text.size();
      text.replace(begin, end - begin, new_value);
      break;
    }
  }
  StoreDocument(*slot, text);
}

void ProfileSet(const char* file, const char* section, const char* key, const char* value) {
  if (file == nullptr || file[0] == '\0') return;
  if (Session().mode == SessionMode::kWeb) {
    DocumentSet(file, section, key, value);
    return;
  }
  if (section == nullptr || key == nullptr) return;
  platform::PrivateProfileWrite(section, key, value == nullptr ? "" : value, file);
}

void DocumentWriteSection(const char* file, const char* section, const char* text) {
  MemHandle* slot = DocumentForFile(file);
  if (slot == nullptr || section == nullptr) return;
  const std::string_view section_name = section;
  const std::string_view body = Text(text);
  const std::string header = ini::Concat({"[", section_name, "]"});
  if (*slot == nullptr) {
    StoreDocument(*slot, ini::Concat({header, kLineBreak, body}));
    return;
  }
  const std::string old = SlotText(*slot);
  const SectionSpan span = LocateSection(old, section_name);
  std::string rebuilt = old.substr(0, span.header);
  if (span.is_new) rebuilt += kLineBreak;
  rebuilt += header;
  rebuilt += kLineBreak;
  rebuilt += body;
  rebuilt += old.substr(span.end);
  StoreDocument(*slot, rebuilt);
}

void FileWriteSection(const char* file_name, const char* section, const char* text) {
  if (file_name == nullptr || file_name[0] == '\0' || section == nullptr) return;
  const std::string path = LanFilePath(file_name);
  if (path.empty()) return;
  const char* file = path.c_str();
  const std::string_view section_name = section;
  const std::string_view body = Text(text);
  if (!platform::FileExists(file)) {
    platform::FileReplace(
        file, ini::Concat({Header(section_name, kNewFileHeaderNameLength), kLineBreak, body}));
    return;
  }
  std::string old;
  if (!platform::FileReadAll(file, old)) return;
  const SectionSpan span = LocateSection(old, section_name);
  std::string rebuilt = old.substr(0, span.header);
  if (span.is_new) rebuilt += kLineBreak;
  rebuilt += Header(section_name, kRewrittenHeaderNameLength);
  rebuilt += kLineBreak;
  rebuilt += body;
  rebuilt += old.substr(span.end);
  platform::FileReplace(file, rebuilt);
}

void ProfileSetSection(const char* file, const char* section, const char* text) {
  if (file == nullptr || file[0] == '\0') return;
  UniqueMem converted(CrToCrLf(text == nullptr ? "" : text));
  if (!converted) return;
  const std::string body = converted.str();
  if (Session().mode == SessionMode::kWeb) {
    DocumentWriteSection(file, section, body.c_str());
  } else {
    FileWriteSection(file, section, body.c_str());
  }
}

}  // namespace qv
