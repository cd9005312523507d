// Lesson scripts (.qvs): one statement a line, '#' starts a comment.
//
//   QVSetScore(80)              a call
//   id = QVGetUserID()          a call whose result goes into a script variable
//   print id                    print a value, a variable or a call's result
//   expect QVGetScore() == 80   == or !=; a failed expectation is reported
//   proc 9                      the host calls QVProc (proc 0 12: message 0, icon 12)
//   new                         the host creates a further script object
//
// Arguments are integers (decimal, optional sign), texts in double quotes with the
// escapes \r \n \t \" \\ \xHH, or script variables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::qvhost {

// A script value: an integer or a text. Calls without a result give none (nullopt).
using Value = std::variant<int32_t, std::string>;
using MaybeValue = std::optional<Value>;

// A literal, or the name of a script variable.
struct Argument {
  std::optional<Value> literal;
  std::string variable;
};

struct Call {
  std::string function;
  std::vector<Argument> arguments;
};

// What print and expect look at: a literal, a variable or a call.
struct Operand {
  enum class Kind { kLiteral, kVariable, kCall };
  Kind kind = Kind::kLiteral;
  Value literal;
  std::string variable;
  Call call;
};

struct Statement {
  enum class Kind { kCall, kPrint, kExpect, kProc, kNew };
  Kind kind = Kind::kCall;
  int line = 0;
  Call call;             // kCall
  std::string target;    // kCall: the variable that receives the result, or empty
  Operand left;          // kPrint, kExpect
  Operand right;         // kExpect
  bool equal = true;     // kExpect: == (true) or != (false)
  uint32_t message = 0;  // kProc
  int32_t icon = 0;      // kProc: the icon ID the host puts into its record
};

struct Script {
  std::vector<Statement> statements;
};

struct ScriptError {
  int line = 0;
  std::string message;
};

// Parses a whole script. Returns false with every error, by line (a line reports its
// first); variables must be assigned before they are used.
bool ParseScript(std::string_view text, Script* script, std::vector<ScriptError>* errors);
// The same, giving the first error only.
bool ParseScript(std::string_view text, Script* script, ScriptError* error);

// `text` in double quotes, with \r \n \t \" \\ escaped and every other byte below 0x20,
// 0x7F and above written with `byte_escape` (a printf format for one byte, such as
// "\\x%02X"; at most 7 characters).
std::string QuoteText(std::string_view text, const char* byte_escape);

// A value as a script literal: integers in decimal, texts in double quotes with the
// script's escapes (bytes below 0x20, 0x7F and above as \xHH).
std::string FormatValue(const Value& value);
std::string FormatValue(const MaybeValue& value);  // "none" for no value
// FormatValue's text appended to `out`.
void AppendValue(std::string& out, const Value& value);
void AppendValue(std::string& out, const MaybeValue& value);

}  // namespace qv::qvhost
