/*
 * Holds the calls of a parsed script against the registered function table, writing each finding
 * as a "lesson:line" message and returning false once one of them is an error. CheckScript picks
 * the calls out of each statement and hands them to CheckCall, which looks the function up, then
 * compares the argument count, then the kinds of the literals. A name that isn't found goes to
 * NearestFunction, which suggests the entry with the smallest edit distance. No state is kept from
 * one call to the next.
 */
#include "qvhost/call_check.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <variant>
#include <vector>

#include "hostsim/events.h"

namespace qv::qvhost {
namespace {

// Must stay in lower case: IsPasswordParameter lowers only the parameter's letters before
// comparing.
constexpr std::string_view kPasswordParameter = "password";

std::string Where(const std::string& lesson, int line) {
  return lesson + ":" + std::to_string(line);
}

// The cast to unsigned char matters because std::tolower is undefined for a negative char other
// than EOF.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The edit distance of two names, letters compared without case (function names match
// without case, so QVGetUserId is QVGetUserID).
size_t Distance(std::string_view a, std::string_view b) {
  // One row serves for the whole table: after round i, row[j] is the distance from the first i
  // letters of a to the first j of b.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const size_t replace = diagonal + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1);
      // The cheapest of replacing, dropping a letter of a, or adding one of b. For "ab" and "b"
      // the last cell goes 1, then 1, so the distance is 1.
      row[j] = std::min({replace, above + 1, row[j - 1] + 1});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

const TableEntry* NearestFunction(const MessageTable& table, std::string_view name) {
  // Near enough to be a slip of the keyboard: a third of the name's letters at most.
  const size_t limit = std::max<size_t>(2, name.size() / 3);
  const TableEntry* nearest = nullptr;
  // Starting one above the limit lets the strict < accept a distance equal to it: ten letters give
  // a limit of 3 and a start of 4. On a tie the earlier entry stays.
  size_t best = limit + 1;
  for (const TableEntry& entry : table.entries) {
    if (!entry.global) continue;
    const size_t distance = Distance(name, entry.name);
    if (distance < best) {
      best = distance;
      nearest = &entry;
    }
  }
  return nearest;
}

bool IsPasswordParameter(const Parameter& parameter) {
  // Looked at for every argument of every call: compared in place, nothing copied.
  const std::string_view name = parameter.name;
  // Written as a sum because the sizes are unsigned: subtracting would wrap around for a name
  // shorter than the word.
  for (size_t at = 0; at + kPasswordParameter.size() <= name.size(); ++at) {
    size_t i = 0;
    while (i < kPasswordParameter.size() && Lower(name[at + i]) == kPasswordParameter[i]) ++i;
    if (i == kPasswordParameter.size()) return true;
  }
  return false;
}

bool CheckCall(const MessageTable& table, const Call& call, const std::string& lesson, int line,
               std::ostream& err) {
  const TableEntry* entry = table.FindFunction(call.function);
  if (entry == nullptr) {
    err << Where(lesson, line) << ": unknown function " << call.function;
    if (const TableEntry* nearest = NearestFunction(table, call.function)) {
      err << " (did you mean " << nearest->name << "?)";
    }
    err << '\n';
    return false;
  }
  const size_t declared = entry->parameters.size();
  const size_t given = call.arguments.size();
  if (given > declared) {
    err << Where(lesson, line) << ": bad argument: " << entry->name << " takes " << declared
        << (declared == 1 ? " argument, " : " arguments, ") << given << " given\n";
    return false;
  }
  for (size_t i = 0; i < given; ++i) {
    const Argument& argument = call.arguments[i];
    const Parameter& parameter = entry->parameters[i];
    // An argument without a literal has no value to compare yet, and kAny takes either kind.
    if (!argument.literal || parameter.type == ParameterType::kAny) continue;
    const bool is_integer = std::holds_alternative<int32_t>(*argument.literal);
    if (is_integer != (parameter.type == ParameterType::kInteger)) {
      err << Where(lesson, line) << ": bad argument " << i + 1 << " of " << entry->name << ": "
          << FormatParameter(parameter) << " takes "
          << (parameter.type == ParameterType::kInteger ? "an integer" : "a text") << ", not "
          << (IsPasswordParameter(parameter) ? std::string("\"") + hostsim::kPasswordMask + "\""
                                             : FormatValue(*argument.literal))
          << '\n';
      return false;
    }
  }
  // Reached only when the literals given have passed, so too few arguments still counts as
  // success.
  if (given < declared) {
    err << Where(lesson, line) << ": warning: " << entry->name << " declares " << declared
        << (declared == 1 ? " argument" : " arguments") << "; the call passes " << given << '\n';
  }
  return true;
}

bool CheckScript(const MessageTable& table, const Script& script, const std::string& lesson,
                 std::ostream& err) {
  bool ok = true;
  for (const Statement& statement : script.statements) {
    // A statement makes two calls at most.
    std::array<const Call*, 2> calls{};
    size_t count = 0;
    if (statement.kind == Statement::Kind::kCall) calls[count++] = &statement.call;
    if (statement.kind == Statement::Kind::kPrint || statement.kind == Statement::Kind::kExpect) {
      if (statement.left.kind == Operand::Kind::kCall) calls[count++] = &statement.left.call;
    }
    if (statement.kind == Statement::Kind::kExpect &&
        statement.right.kind == Operand::Kind::kCall) {
      calls[count++] = &statement.right.call;
    }
    for (size_t n = 0; n < count; ++n) {
      // CheckCall stands left of && so that it runs even after an earlier failure; swapped, the
      // first error would silence the rest.
      ok = CheckCall(table, *calls[n], lesson, statement.line, err) && ok;
    }
  }
  return ok;
}

}  // namespace qv::qvhost
