// The 55 rows of the function table as constant data, made from script/functions.def,
// so that the rows can be checked against each other and against the bodies that they
// bind at compile time. The table's own interface is script/function_table.h; this
// header is for the modules that derive views from the rows.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "script/function_table.h"

namespace qv::function_rows {

// Builds the spec of a text parameter whose message-table entry has the word "string " before the
// name. The kind decides more than that word: the argument is fetched ahead of the integers, its
// catalogue letter is S, and the body bound to the row must take a text at that position.
inline constexpr ArgumentSpec Text(std::string_view name) {
  // The name is kept as a view and not copied, so it must come from characters that live as long
  // as the rows do. The rows pass string literals, which meet this.
  return {ArgumentKind::kText, name, true};
}
// Builds the spec of an integer parameter, shown as "integer " in the message table and as L in
// the catalogue. FetchOrderOf places it after every text of the same function, wherever it is
// declared.
inline constexpr ArgumentSpec Integer(std::string_view name) {
  return {ArgumentKind::kInteger, name, true};
}
// A text parameter that the message-table line lists without its type word.
inline constexpr ArgumentSpec UntypedText(std::string_view name) {
  // Only the typed flag differs from Text. The argument is still fetched as a text, still has the
  // letter S and still needs a text parameter in the body.
  return {ArgumentKind::kText, name, false};
}

// A row's arguments, in declared order; none gives an empty array.
template <typename... Specs>
inline constexpr std::array<ArgumentSpec, sizeof...(Specs)> Arguments(Specs... specs) {
  return {specs...};
}

// Each row's arguments, named for its function.
namespace arguments {
#define QV_FUNCTION(index, name, result, session_start, description, help_line, help_description, \
                    ...)                                                                          \
  inline constexpr auto name = Arguments(__VA_ARGS__);
#include "script/functions.def"
#undef QV_FUNCTION
}  // namespace arguments

inline constexpr FunctionSpec kFunctions[] = {
#define QV_FUNCTION(index, name, result, session_start, description, help_line, help_description, \
                    ...)                                                                          \
  {index,       #name,     arguments::name, ResultKind::result, SessionStart::session_start,      \
   description, help_line, help_description},
#include "script/functions.def"
#undef QV_FUNCTION
};

// FindFunction and Bind limit an index by kFunctionCount and then read this array at index - 1.
// With a row removed, the array would have 54 entries and index 55 would read past its end, so a
// new or deleted row must change the constant too.
static_assert(std::size(kFunctions) == kFunctionCount);

}  // namespace qv::function_rows
