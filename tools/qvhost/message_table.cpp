/*
 * Reads a plug-in's message table from text and finds its entries by name. ParseMessageTable takes
 * the kind and name from the first line and one entry from each further line, then builds a sorted
 * index of name hashes for the global functions. FindFunction searches that index while it covers
 * the table's entries and otherwise walks them; FindMethod walks them each time. The Format
 * functions turn parsed entries back into text.
 */
#include "qvhost/message_table.h"

#include <algorithm>

#include "common/text.h"

namespace qv::qvhost {
namespace {

constexpr std::string_view kGlobalMark = "* ";
// The blanks belong to the mark, so a "--" inside a word does not start the description.
constexpr std::string_view kDescriptionMark = " -- ";
constexpr std::string_view kParameterSeparator = ", ";

// Names are compared without regard to the case of ASCII letters. A call names its
// function in the table's own spelling most of the time, so the bytes are compared as
// they are first; a function is looked up at every call of a lesson.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a == b || tooltext::EqualNoCaseAscii(a, b);
}

// A name's hash without regard to the case of ASCII letters (FNV-1a).
uint64_t NameHash(std::string_view name) {
  uint64_t hash = 14695981039346656037ULL;
  for (const char c : name) {
    // Letters are lowered so that names equal under SameName share a hash, which the index relies
    // on. The cast keeps a char above 127 from being sign-extended and changing the hash's high
    // bits.
    hash ^= static_cast<unsigned char>(tooltext::LowerAscii(c));
    hash *= 1099511628211ULL;
  }
  return hash;
}

// Dropping CR lets a table with CR LF line ends parse like one with LF; tabs are kept.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

Parameter ParseParameter(std::string_view text) {
  text = Trim(text);
  const size_t space = text.find(' ');
  if (space != std::string_view::npos) {
    const std::string_view type = text.substr(0, space);
    const std::string_view name = Trim(text.substr(space + 1));
    if (type == "integer") return {ParameterType::kInteger, std::string(name)};
    if (type == "string") return {ParameterType::kString, std::string(name)};
  }
  // An unknown type word stays in the name: "object me" becomes an untyped parameter named "object
  // me", which FormatParameter gives back unchanged.
  return {ParameterType::kAny, std::string(text)};
}

bool ParseEntry(std::string_view line, TableEntry* entry, std::string* error) {
  entry->global = line.starts_with(kGlobalMark);
  if (entry->global) line.remove_prefix(kGlobalMark.size());
  const size_t mark = line.find(kDescriptionMark);
  std::string_view head = line.substr(0, mark);
  if (mark != std::string_view::npos) {
    entry->description = std::string(line.substr(mark + kDescriptionMark.size()));
  }
  head = Trim(head);
  // For "* add integer a, integer b -- Sums" the head is now "add integer a, integer b": the first
  // blank ends the name, and the rest gives two parameters.
  const size_t space = head.find(' ');
  entry->name = std::string(head.substr(0, space));
  if (entry->name.empty()) {
    *error = "line " + std::to_string(entry->index + 2) + " names no function";
    return false;
  }
  if (space == std::string_view::npos) return true;
  std::string_view rest = Trim(head.substr(space + 1));
  // A method line lists its receiver ("new object me"): one parameter of its own.
  while (!rest.empty()) {
    const size_t separator = rest.find(kParameterSeparator);
    entry->parameters.push_back(ParseParameter(rest.substr(0, separator)));
    if (separator == std::string_view::npos) break;
    rest.remove_prefix(separator + kParameterSeparator.size());
  }
  return true;
}

}  // namespace

const TableEntry* MessageTable::FindFunction(std::string_view name) const {
  // The counts differ when a parse stopped early or entries were added afterwards; the index could
  // then miss a function, so the entries are walked instead.
  if (indexed_entries == entries.size()) {
    const uint64_t hash = NameHash(name);
    // Position 0 is the lowest that a pair can hold, so the search lands on the first pair with
    // this hash.
    auto at = std::lower_bound(functions_by_name.begin(), functions_by_name.end(),
                               std::pair<uint64_t, uint32_t>(hash, 0));
    for (; at != functions_by_name.end() && at->first == hash; ++at) {
      // Different names can share a hash, so the name itself decides. Pairs with equal hashes are
      // sorted by position, so the earliest entry wins, as in the walk below.
      if (SameName(entries[at->second].name, name)) return &entries[at->second];
    }
    return nullptr;
  }
  for (const TableEntry& entry : entries) {
    if (entry.global && SameName(entry.name, name)) return &entry;
  }
  return nullptr;
}

const TableEntry* MessageTable::FindMethod(std::string_view name) const {
  for (const TableEntry& entry : entries) {
    if (!entry.global && entry.name == name) return &entry;
  }
  return nullptr;
}

bool ParseMessageTable(std::string_view text, MessageTable* table, std::string* error) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  // A line feed at the very end adds no empty line, but one in the middle does, and ParseEntry
  // refuses it.
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (lines.empty()) {
    *error = "the message table is empty";
    return false;
  }
  const std::string_view header = Trim(lines[0]);
  const size_t space = header.find(' ');
  // A first line that starts with the global mark is already a function, so the header is missing.
  if (space == std::string_view::npos || header.starts_with(kGlobalMark)) {
    *error = "the message table does not begin with a kind word and a name";
    return false;
  }
  table->kind = std::string(header.substr(0, space));
  table->plugin_name = std::string(Trim(header.substr(space + 1)));
  table->entries.clear();
  table->functions_by_name.clear();
  // Stays 0 until the index is complete: if an entry below fails, the earlier ones remain in the
  // table and FindFunction walks them.
  table->indexed_entries = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    TableEntry entry;
    entry.index = static_cast<uint32_t>(i - 1);
    if (!ParseEntry(lines[i], &entry, error)) return false;
    table->entries.push_back(std::move(entry));
  }
  for (uint32_t at = 0; at < table->entries.size(); ++at) {
    const TableEntry& entry = table->entries[at];
    // Methods are kept out, so FindFunction need not test `global` on what the index gives it.
    if (entry.global) table->functions_by_name.emplace_back(NameHash(entry.name), at);
  }
  // The binary search in FindFunction needs this order.
  std::sort(table->functions_by_name.begin(), table->functions_by_name.end());
  table->indexed_entries = table->entries.size();
  return true;
}

std::string FormatParameter(const Parameter& parameter) {
  switch (parameter.type) {
    case ParameterType::kInteger:
      return "integer " + parameter.name;
    case ParameterType::kString:
      return "string " + parameter.name;
    case ParameterType::kAny:
      break;
  }
  return parameter.name;
}

// Gives "add(integer a, integer b)", or "add()" for an entry without parameters.
std::string FormatSignature(const TableEntry& entry) {
  std::string out = entry.name + "(";
  for (size_t i = 0; i < entry.parameters.size(); ++i) {
    if (i > 0) out += ", ";
    out += FormatParameter(entry.parameters[i]);
  }
  out += ")";
  return out;
}

}  // namespace qv::qvhost
