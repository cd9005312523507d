// The profile write of both builds: the edit that WritePrivateProfileStringA makes,
// applied by FileEdit, so that a value reaches the file by a replace under the file's
// write lock.
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/profile_lines.h"
#include "platform/system.h"

namespace qv::platform {
namespace {

using profile::EqualNoCase;
using profile::HeaderName;
using profile::Line;
using profile::LineText;
using profile::NextLine;
using profile::SplitEntry;
using profile::Trim;

constexpr std::string_view kLineBreak = "\r\n";

struct ValueEdit {
  std::string_view section;
  std::string_view key;
  std::string_view value;
};

bool EditValue(bool /*exists*/, std::string_view text, std::string& out, const void* context) {
  const auto* edit = static_cast<const ValueEdit*>(context);
  out = ProfileEditedText(text, edit->section, edit->key, edit->value);
  return true;
}

}  // namespace

std::string ProfileEditedText(std::string_view text, std::string_view section, std::string_view key,
                              std::string_view value) {
  std::string entry(key);
  entry.append("=").append(value);
  bool in_section = false;
  bool found_section = false;
  // Where a new entry goes: after the section's last non-blank line.
  size_t insert_at = 0;
  bool insert_needs_break = false;
  size_t at = 0;
  Line line;
  while (NextLine(text, at, line)) {
    const std::string_view trimmed = Trim(LineText(text, line));
    std::string_view name;
    if (HeaderName(trimmed, name)) {
      if (in_section) break;
      if (!found_section && EqualNoCase(name, section)) {
        in_section = found_section = true;
        insert_at = line.next;
        insert_needs_break = !line.has_break;
      }
      continue;
    }
    if (!in_section) continue;
    std::string_view entry_key;
    std::string_view entry_value;
    if (SplitEntry(trimmed, entry_key, entry_value) && EqualNoCase(entry_key, key)) {
      // Only the value changes: the key as found, its '=' and the line break stay.
      const size_t equals = text.find('=', line.begin);
      std::string out(text.substr(0, equals + 1));
      out += value;
      out += text.substr(line.end);
      return out;
    }
    if (!trimmed.empty()) {
      insert_at = line.next;
      insert_needs_break = !line.has_break;
    }
  }
  std::string out;
  if (!found_section) {
    out = text;
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += kLineBreak;
    out.append("[").append(section).append("]");
    out += kLineBreak;
    out += entry;
    out += kLineBreak;
    return out;
  }
  out = text.substr(0, insert_at);
  if (insert_needs_break) out += kLineBreak;
  out += entry;
  out += kLineBreak;
  out += text.substr(insert_at);
  return out;
}

bool WriteProfileValue(const char* section, const char* key, const char* value,
                       const std::string& path) {
  // Deleting (a null key or value) is not offered.
  if (section == nullptr || key == nullptr || value == nullptr || path.empty()) return false;
  const ValueEdit edit{Trim(section), Trim(key), value};
  if (edit.key.empty()) return false;
  return FileEdit(path.c_str(), EditValue, &edit);
}

}  // namespace qv::platform
