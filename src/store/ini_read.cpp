#include "store/ini_read.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "store/file_set.h"
#include "store/ini_text.h"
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

bool IsWeb() { return Session().mode == SessionMode::kWeb; }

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

}  // namespace

MemHandle* DocumentForFile(const char* file) {
  if (file == nullptr) return nullptr;
  const size_t length = std::strlen(file);
  if (length < kMinDocumentNameLength) return nullptr;
  SessionState& s = Session();
  switch (file[length - 2]) {
    case 'B':
    case 'b':
      return &s.output_document;
    case 'M':
    case 'm':
      return &s.input_document;
    default:
      return &s.interactions_document;
  }
}

uint32_t DocumentLookup(const char* section, const char* key, const char* default_value,
                        char* buffer, uint32_t size, const char* file) {
  if (buffer == nullptr || size == 0) return 0;
  std::memset(buffer, 0, size);
  const uint32_t default_length =
      CopyCut(default_value == nullptr ? "" : default_value, buffer, size);
  if (section == nullptr || key == nullptr) return default_length;
  const std::string_view text = DocumentText(DocumentForFile(file));
  if (text.empty()) return default_length;
  const std::string_view section_name = section;
  const size_t header = ini::FindHeader(text, section_name);
  if (header == kNotFound) return default_length;
  const std::string_view key_name = key;
  for (size_t i = header + section_name.size() + 2; i < text.size(); ++i) {
    if (text[i] == '[' && IsLineBreak(text[i - 1])) return default_length;
    if (i + 1 == text.size()) return default_length;
    if (IsLineBreak(text[i]) && StartsWithNoCase(text, i + 1, key_name) &&
        i + 1 + key_name.size() < text.size() && text[i + 1 + key_name.size()] == '=') {
      const size_t begin = i + 2 + key_name.size();
      // The value ends at the line's end, CR or LF alone included.
      size_t end = text.find_first_of("\r\n", begin);
      if (end == kNotFound) end = text.size();
      std::memset(buffer, 0, size);
      return CopyCut(text.substr(begin, end - begin), buffer, size);
    }
  }
  return default_length;
}

MemHandle ProfileGet(const char* file, const char* section, const char* key) {
  MemHandle value = MemAlloc(kValueBufferSize);
  char* buffer = MemLock(value);
  if (buffer == nullptr) {
    MemFree(value);
    return nullptr;
  }
  const uint32_t length =
      IsWeb() ? DocumentLookup(section, key, "", buffer, kValueBufferSize, file)
              : platform::PrivateProfileRead(section, key, "", buffer, kValueBufferSize, file);
  MemUnlock(value);
  // A failed shrink leaves the larger block, which holds the same string.
  MemHandle fitted = MemResize(value, length + 1);
  return fitted != nullptr ? fitted : value;
}

MemHandle DocumentReadSection(const char* file, const char* section) {
  MemHandle result = EmptyText();
  if (result == nullptr || section == nullptr) return result;
  const std::string_view text = DocumentText(DocumentForFile(file));
  if (text.empty()) return result;
  const std::string_view section_name = section;
  const size_t header = ini::FindHeader(text, section_name);
  if (header == kNotFound) return result;
  // Past "[name]" and the character after it, and past the LF of a CR LF there. A
  // header line ended by LF alone has nothing more to skip.
  const size_t after_header = header + section_name.size() + 2;
  if (after_header >= text.size()) return result;
  size_t begin = after_header + 1;
  if (text[after_header] != '\n' && begin < text.size() && text[begin] == '\n') ++begin;
  if (begin >= text.size()) return result;
  size_t end = text.find('[', begin);
  if (end == kNotFound) end = text.size();
  if (end > begin && IsLineBreak(text[end - 1])) {
    // The line break before the next header, or at the end, is not part of the body:
    // a CR LF, or a CR or LF alone.
    --end;
    if (text[end] == '\n' && end > begin && text[end - 1] == '\r') --end;
  }
  if (end <= begin) return result;
  size_t length = end - begin;
  if (length > kMaxSectionLength) length = kMaxSectionLength - 1;
  // A line ended by LF alone gets a CR in its place, so that it stays a line once the
  // line feeds are removed.
  std::string lines(text.substr(begin, length));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == '\n' && (i == 0 || lines[i - 1] != '\r')) lines[i] = '\r';
  }
  MemHandle body = MemFromText(lines);
  if (body == nullptr) {
    MemFree(result);
    return nullptr;
  }
  MemFree(result);
  return body;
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
  size_t position = 0;
  while (position < content.size()) {
    const size_t n = std::min(kFileReadChunk, content.size() - position);
    std::memcpy(chunk, content.data() + position, n);
    chunk[n] = '\0';
    // The bytes read end at their first NUL.
    std::string_view bytes(chunk, std::strlen(chunk));
    // A line ends at CR LF, CR alone or LF alone, so that no byte of the next line is
    // taken for a line feed and files with Unix line ends read as they look.
    const size_t line_end = bytes.find_first_of("\r\n");
    std::string line;
    if (line_end != kNotFound) {
      line.assign(bytes.substr(0, line_end));
      position += line_end + 1;
      if (bytes[line_end] == '\r' && position < content.size() && content[position] == '\n') {
        ++position;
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
      }
    }
    if (!in_section) {
      in_section = StartsWithNoCase(line, 0, pattern);
      continue;
    }
    if (!line.empty() && line[0] == '[') break;
    if (gathered.size() + 1 + line.size() > kMaxSectionLength) break;
    TrimLineEnd(line.data());
    gathered.append(line.c_str());
    gathered.append("\r\n");
  }
  MemUnlock(read_buffer.get());
  if (gathered.size() >= kGatheredBreakLength)
    gathered.resize(gathered.size() - kGatheredBreakLength);
  return MemFromText(gathered);
}

MemHandle ProfileGetSection(const char* file, const char* section) {
  if (file == nullptr || file[0] == '\0') return nullptr;
  MemHandle text = IsWeb() ? DocumentReadSection(file, section) : FileReadSection(file, section);
  RemoveLineFeeds(text);
  return text;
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
