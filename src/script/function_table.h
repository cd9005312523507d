// The one table of the 55 script functions, and the texts derived from it: the
// message table handed to the host at registration and the function catalogue that
// the library carries as resources. The dispatcher reads its argument and result
// kinds from the same table, so the views cannot name different functions.
//
// Pure data and the standard library: a build-machine program links this module
// alone to write the catalogue resources.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qv {

inline constexpr uint32_t kFunctionCount = 55;
// The most arguments a script function takes (QVAddInteractionEx).
inline constexpr uint32_t kMaxArguments = 11;

enum class ArgumentKind : uint8_t { kText, kInteger };
// Booleans travel to the host as the integers 1 and 0.
enum class ResultKind : uint8_t { kNone, kText, kInteger, kBoolean };
// What a function does before its body: start the session, only link to the host, or
// nothing. The dispatcher runs it once the arguments have been fetched.
enum class SessionStart : uint8_t { kEnsureSession, kEnsureHostLink, kNone };

struct ArgumentSpec {
  ArgumentKind kind;
  std::string_view name;  // the parameter name of the message table
  // Whether the message-table line writes "string " or "integer " before the name.
  bool typed;
};

struct FunctionSpec {
  uint32_t index;  // the method index, 1 to 55
  std::string_view name;
  std::span<const ArgumentSpec> arguments;  // in declared order, argument 1 first
  ResultKind result;
  SessionStart session_start;
  std::string_view description;  // of the message-table line
  std::string_view help_line;    // first line of the catalogue's help text
  // The catalogue's help text after the first line; empty when it is the description,
  // ended with a full stop (CatalogueHelpDescription).
  std::string_view help_description = {};
};

// The catalogue's help text after the first line.
inline std::string CatalogueHelpDescription(const FunctionSpec& function) {
  if (!function.help_description.empty()) return std::string(function.help_description);
  std::string text(function.description);
  if (!text.ends_with('.')) text += '.';
  return text;
}

// 1-based argument positions in the order the dispatcher fetches them: the texts in
// ascending position, then the integers in ascending position.
struct FetchOrder {
  std::array<uint8_t, kMaxArguments> positions{};
  uint32_t count = 0;
};

constexpr FetchOrder FetchOrderOf(std::span<const ArgumentSpec> arguments) {
  FetchOrder order;
  for (const ArgumentKind kind : {ArgumentKind::kText, ArgumentKind::kInteger}) {
    for (uint32_t at = 0; at < arguments.size() && at < kMaxArguments; ++at) {
      if (arguments[at].kind == kind) order.positions[order.count++] = static_cast<uint8_t>(at + 1);
    }
  }
  return order;
}

// The 55 functions, method index 1 first.
std::span<const FunctionSpec> FunctionTable();
// The function with method index `index`, or null outside 1 to 55.
const FunctionSpec* FindFunction(uint32_t index);

// The whole message table: "plux QVInt", "new object me", then one line per function,
// every line ending in LF. The text is constant for the life of the library and its
// data() is followed by a NUL.
std::string_view MessageTable();

// The catalogue's list: the 55 names, each followed by a NUL, then one more NUL.
std::string CatalogueNameList();
// The catalogue's record of function `index`: NUL, result letter, NUL, argument letters
// (or "V" for none), NUL, help first line, CR LF CR LF, help description, NUL. Empty
// outside 1 to 55.
std::string CatalogueRecord(uint32_t index);
// The catalogue's type letters: "S" a text, "L" an integer or boolean, "V" nothing.
constexpr char CatalogueLetter(ResultKind kind) {
  switch (kind) {
    case ResultKind::kText:
      return 'S';
    case ResultKind::kInteger:
    case ResultKind::kBoolean:
      return 'L';
    case ResultKind::kNone:
      break;
  }
  return 'V';
}
constexpr char CatalogueLetter(ArgumentKind kind) {
  return kind == ArgumentKind::kText ? 'S' : 'L';
}

}  // namespace qv
