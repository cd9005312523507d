/*
 * Turns INI text into sections and back, and splits and joins lines. Parse walks the lines once: a
 * header line opens a section, and the section's name decides whether the lines after it are kept
 * whole or read as key=value entries. Lookups ignore ASCII case, while Text writes names and keys
 * as they were first stored. Comments, blank lines and repeats of a key in keyed sections are
 * dropped by Parse, so Text need not give back the parsed text byte for byte.
 */
#include "qvcmi/ini.h"

#include <unordered_set>

#include "qvcmi/form.h"

namespace qv::cmi {
namespace {

constexpr std::string_view kFreeTextSections[] = {"Core_Lesson", "Core_Vendor", "comments"};
constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view text) {
  size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::string LineError(size_t line_number, std::string_view what) {
  return "line " + std::to_string(line_number) + ": " + std::string(what);
}

// A header line is "[name]" with optional blanks around; *name gets the name.
bool ParseHeader(std::string_view line, std::string* name, std::string* error, size_t line_number) {
  std::string_view trimmed = Trim(line);
  // The caller has already seen the leading "[" through IsHeaderLine. The size check refuses a
  // lone "[", and "[ Core ]" comes out as "Core".
  if (trimmed.size() < 2 || trimmed.back() != ']') {
    *error = LineError(line_number, "bad section header");
    return false;
  }
  std::string_view inner = Trim(trimmed.substr(1, trimmed.size() - 2));
  if (inner.empty() || inner.find_first_of("[]") != std::string_view::npos) {
    *error = LineError(line_number, "bad section header");
    return false;
  }
  for (char c : inner) {
    // The cast keeps bytes from 0x80 up, which are negative where char is signed, from counting as
    // control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      *error = LineError(line_number, "bad section header");
      return false;
    }
  }
  *name = std::string(inner);
  return true;
}

bool IsHeaderLine(std::string_view line) {
  std::string_view trimmed = Trim(line);
  return !trimmed.empty() && trimmed.front() == '[';
}

}  // namespace

bool IsFreeTextSection(std::string_view name) {
  for (std::string_view free_text : kFreeTextSections) {
    if (EqualsIgnoreCase(free_text, name)) return true;
  }
  return false;
}

// The views point into text, which must outlive them. One CR anywhere makes CR the line end for
// the whole text, and a lone LF then stays in its line: "a\nb\r\nc" gives "a\nb" and "c".
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  bool has_cr = text.find('\r') != std::string_view::npos;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (has_cr ? c == '\r' : c == '\n') {
      lines.push_back(text.substr(start, i - start));
      ++i;
      if (has_cr && i < text.size() && text[i] == '\n') ++i;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string JoinCrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += lines[i];
  }
  return out;
}

// Unlike SplitLines, this keeps an empty last line, as JoinCrLf needs: "a\r\n" gives "a" and "".
// Empty text gives no lines, so a list of one empty line comes back as an empty list.
std::vector<std::string_view> SplitCrLf(std::string_view text) {
  std::vector<std::string_view> lines;
  if (text.empty()) return lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
}

const IniEntry* IniSection::Find(std::string_view key) const {
  for (const IniEntry& entry : entries) {
    if (EqualsIgnoreCase(entry.key, key)) return &entry;
  }
  return nullptr;
}

void IniSection::Set(std::string_view key, std::string_view value) {
  for (IniEntry& entry : entries) {
    if (EqualsIgnoreCase(entry.key, key)) {
      // The entry keeps its place and the spelling of its key.
      entry.value = std::string(value);
      return;
    }
  }
  entries.push_back({std::string(key), std::string(value)});
}

std::optional<IniDocument> IniDocument::Parse(std::string_view text, std::string* error) {
  IniDocument document;
  IniSection* current = nullptr;
  // Lower-case names of the sections so far and of the current section's keys: each
  // line is checked against them in constant time, so that parsing takes time in
  // proportion to the text.
  std::unordered_set<std::string> section_names;
  std::unordered_set<std::string> keys;
  size_t line_number = 0;
  for (std::string_view line : SplitLines(text)) {
    ++line_number;
    // Tested before the kind of section matters, so a line that begins with "[" ends a free-text
    // section as well.
    if (IsHeaderLine(line)) {
      std::string name;
      if (!ParseHeader(line, &name, error, line_number)) return std::nullopt;
      if (!section_names.insert(AsciiLower(name)).second) {
        *error = LineError(line_number, "section given twice");
        return std::nullopt;
      }
      IniSection section;
      section.name = std::move(name);
      section.free_text = IsFreeTextSection(section.name);
      document.sections_.push_back(std::move(section));
      // push_back may move the sections, so the pointer is taken anew after each one. The keys
      // start afresh, since two sections may hold the same key.
      current = &document.sections_.back();
      keys.clear();
      continue;
    }
    if (current == nullptr) {
      // Blank lines may stand before the first header, but a ";" comment there is an error like
      // other text.
      if (!Trim(line).empty()) {
        *error = LineError(line_number, "text before the first section");
        return std::nullopt;
      }
      continue;
    }
    if (current->free_text) {
      current->lines.emplace_back(line);
      continue;
    }
    std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == ';') continue;
    // The first "=" divides, so "a = b=c" gives the key "a" and the value "b=c".
    size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos) {
      *error = LineError(line_number, "entry without an equals sign");
      return std::nullopt;
    }
    std::string_view key = Trim(trimmed.substr(0, equals));
    if (key.empty()) {
      *error = LineError(line_number, "entry without a key");
      return std::nullopt;
    }
    if (!keys.insert(AsciiLower(key)).second) continue;  // the first entry of a key counts
    current->entries.push_back(
        {std::string(key), std::string(Trim(trimmed.substr(equals + 1))), line_number});
  }
  return document;
}

const IniSection* IniDocument::Find(std::string_view name) const {
  for (const IniSection& section : sections_) {
    if (EqualsIgnoreCase(section.name, name)) return &section;
  }
  return nullptr;
}

// The reference holds only until another section is added, which may move the vector's elements,
// so finish with one section before asking for the next.
IniSection& IniDocument::FindOrAdd(std::string_view name) {
  for (IniSection& section : sections_) {
    if (EqualsIgnoreCase(section.name, name)) return section;
  }
  IniSection section;
  section.name = std::string(name);
  section.free_text = IsFreeTextSection(name);
  sections_.push_back(std::move(section));
  return sections_.back();
}

std::string IniDocument::Text() const {
  std::string out;
  for (const IniSection& section : sections_) {
    out += '[';
    out += section.name;
    out += "]\r\n";
    // The flag selects which of the two lists is written; anything in the other one does not
    // appear in the text.
    if (section.free_text) {
      for (const std::string& line : section.lines) {
        out += line;
        out += "\r\n";
      }
    } else {
      for (const IniEntry& entry : section.entries) {
        out += entry.key;
        out += '=';
        out += entry.value;
        out += "\r\n";
      }
    }
  }
  return out;
}

}  // namespace qv::cmi
