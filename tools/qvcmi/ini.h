// AICC INI text: what PutParam carries, what GetParam answers, and the initial
// data of a lesson.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cmi {

struct IniEntry {
  std::string key;
  std::string value;
  size_t line = 0;  // the line of the parsed text it came from (from 1); 0 when set
};

// One section. Free-text sections (Core_Lesson, Core_Vendor, comments) keep their
// body as lines; every other section is a list of key=value entries.
struct IniSection {
  std::string name;
  bool free_text = false;
  std::vector<std::string> lines;
  std::vector<IniEntry> entries;

  // The first entry of a key (any letter case), or nullptr.
  const IniEntry* Find(std::string_view key) const;
  // Replaces the value of the first entry of the key, or appends a new entry.
  void Set(std::string_view key, std::string_view value);
};

class IniDocument {
 public:
  // Parses INI text whose lines end with CR LF (a text without any CR may use bare
  // LF). Fails, with the reason in *error, on text before the first header, a bad
  // header, a section given twice, or a line of a keyed section that is neither
  // blank, a ";" comment nor key=value with a key.
  static std::optional<IniDocument> Parse(std::string_view text, std::string* error);

  const IniSection* Find(std::string_view name) const;
  IniSection& FindOrAdd(std::string_view name);
  const std::vector<IniSection>& sections() const { return sections_; }

  // The text: "[Name]" CR LF, then the lines or key=value entries, each ending CR LF.
  std::string Text() const;

 private:
  std::vector<IniSection> sections_;
};

bool IsFreeTextSection(std::string_view name);

// Splits text into lines at CR LF or a lone CR; a text without CR splits at LF. A
// line break at the very end begins no further line.
std::vector<std::string_view> SplitLines(std::string_view text);

// Lines joined with CR LF, and split again at CR LF only (a lone LF inside a line stays).
std::string JoinCrLf(const std::vector<std::string>& lines);
std::vector<std::string_view> SplitCrLf(std::string_view text);

}  // namespace qv::cmi
