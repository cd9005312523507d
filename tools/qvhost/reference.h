// The lesson author's reference of the 55 script functions: for each its method index,
// arguments with their kinds and meaning, result, the AICC data it reads or writes, what
// differs between LAN and Web, its LastError effects and an example line, together with
// the plug-in's own message-table and catalogue texts; and the table of LastError codes.
// It is made from the rows of script/functions.def and script/function_reference.def,
// and shown as `qvhost help`, the man page qvint-functions(7) and docs/functions.md.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "script/function_table.h"

namespace qv::qvhost {

// Whether a function changes what the CMI receives (a write), reads what the CMI sent,
// or belongs to the session.
enum class ReferenceKind { kRead, kWrite, kSession };

struct FunctionReference {
  const FunctionSpec* function;  // the function's row
  ReferenceKind kind;
  std::string_view result;      // what the result means (its kind comes from the row)
  std::string_view data;        // the AICC section and key read or written
  std::string_view modes;       // LAN and Web
  std::string_view last_error;  // beyond the session start
  std::string_view example;     // one line of a lesson script
  std::span<const std::string_view> arguments;  // what each argument is, declared order
};

struct ErrorCode {
  std::string_view code;
  std::string_view meaning;
  std::string_view what_to_do;
};

// The 55 references, method index 1 first.
std::span<const FunctionReference> FunctionReferences();
// The reference of the function of this name, compared without regard to case; null
// when there is none.
const FunctionReference* FindReference(std::string_view name);
// The LastError codes, 0 first.
std::span<const ErrorCode> ErrorCodes();

// The name of the first field that `reference` lacks (an empty text, an argument
// without its description), or empty when it has them all.
std::string MissingField(const FunctionReference& reference);

// "integer Time", as the reference writes an argument.
std::string ArgumentTitle(const ArgumentSpec& argument);
// "none", "text", "integer" or "boolean (1 or 0)".
std::string_view ResultKindName(ResultKind kind);
// What the function does before its body, for the author.
std::string_view SessionStartText(SessionStart start);

// The screen forms: one function, the table of codes, and all of it.
std::string FunctionHelpText(const FunctionReference& reference);
std::string ErrorTableText();
std::string ReferenceText();
// The man page qvint-functions(7) and the page docs/functions.md.
std::string ReferenceManPage();
std::string ReferenceMarkdown();

}  // namespace qv::qvhost
