// The message table that a plug-in registers under "msgTable": the only source from
// which the host learns the plug-in's functions, their method indexes and parameters.
//
//   plux QVInt                                  the kind word and the plug-in's name
//   new object me                               a method; method index 0
//   * QVSetScore integer Score -- Passes ...    a function; method index 1, ...
//
// A line's method index is its position after the first line. Parameters are
// separated by ", " and are "integer NAME", "string NAME" or a bare NAME.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::qvhost {

enum class ParameterType { kInteger, kString, kAny };

struct Parameter {
  ParameterType type = ParameterType::kAny;
  std::string name;
};

struct TableEntry {
  uint32_t index = 0;
  bool global = false;  // a "*" line: a function the lesson calls by name
  std::string name;
  std::vector<Parameter> parameters;
  std::string description;
};

struct MessageTable {
  std::string kind;
  std::string plugin_name;
  std::vector<TableEntry> entries;

  // The global function of this name, compared without regard to case; null if none.
  const TableEntry* FindFunction(std::string_view name) const;

  // Made by ParseMessageTable: the global entries as the hashes of their names without
  // regard to case, with their positions, in order, so that a look-up is a binary search
  // of numbers. It holds for `indexed_entries` entries; for a table changed since, every
  // entry is looked at.
  std::vector<std::pair<uint64_t, uint32_t>> functions_by_name;
  size_t indexed_entries = 0;
  // The method of this name (such as "new"); null if none.
  const TableEntry* FindMethod(std::string_view name) const;
};

// Parses the registered text. False with a reason when it is not a message table.
bool ParseMessageTable(std::string_view text, MessageTable* table, std::string* error);

// "integer Score", "string Data", "Time".
std::string FormatParameter(const Parameter& parameter);
// "QVSetScore(integer Score)".
std::string FormatSignature(const TableEntry& entry);

}  // namespace qv::qvhost
