/*
 * Turns lesson text into statements, and values back into script literals. ParseScript cuts the
 * text at line feeds and gives each line to a new LineParser, whose methods move one shared
 * position, at_, forward as they take tokens. The set of assigned variables belongs to ParseScript
 * and the parser only reads it, so a line can use just what earlier lines assigned. The first
 * failure ends a line and becomes its error, but the lines after it are still parsed.
 */
#include "qvhost/script.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>

#include "common/text.h"

namespace qv::qvhost {
namespace {

// ASCII letters and digits, as the C locale that qvhost runs in has them.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }

// Gives -1 for a character that is no hexadecimal digit, so callers test for a negative result.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the statements of one line; every failure names what was expected.
class LineParser {
 public:
  // Keeps a view of the line and a reference to the set, so both must outlive the parser.
  LineParser(std::string_view line, const std::set<std::string>& variables)
      : text_(line), variables_(variables) {}

  bool Parse(Statement* statement, bool* empty);
  const std::string& error() const { return error_; }

 private:
  // Keeps the first message and returns false, so that a caller can fail and leave in one return
  // statement.
  bool Fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  // A carriage return counts as a blank, so lines ending in \r\n parse like those ending in \n.
  void SkipBlanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  // Asked only between tokens, so a '#' inside a quoted text does not start a comment.
  bool AtEnd() {
    SkipBlanks();
    return at_ >= text_.size() || text_[at_] == '#';
  }
  bool Peek(char c) {
    SkipBlanks();
    return at_ < text_.size() && text_[at_] == c;
  }
  bool Take(char c) {
    if (!Peek(c)) return false;
    ++at_;
    return true;
  }
  // Returns an empty string, with only blanks skipped, when the next character cannot start a
  // name; callers must test for that.
  std::string Name() {
    SkipBlanks();
    const size_t start = at_;
    if (at_ < text_.size() && IsNameStart(text_[at_])) {
      while (at_ < text_.size() && IsNameChar(text_[at_])) ++at_;
    }
    return std::string(text_.substr(start, at_ - start));
  }
  std::string Rest() {
    SkipBlanks();
    return std::string(text_.substr(at_));
  }

  bool ParseText(Value* out);
  bool ParseInteger(Value* out);
  bool ParseNumber(int64_t low, int64_t high, int64_t* out);
  bool ParseArgument(Argument* out);
  bool ParseCallRest(std::string name, Call* call);
  bool ParseOperand(Operand* out);
  bool UseVariable(const std::string& name);
  bool ExpectEnd() {
    if (AtEnd()) return true;
    return Fail("unexpected text: " + Rest());
  }

  std::string_view text_;
  const std::set<std::string>& variables_;
  size_t at_ = 0;
  std::string error_;
};

// Expects at_ on the opening quote and leaves it just after the closing one. `out` is set only on
// success.
bool LineParser::ParseText(Value* out) {
  ++at_;  // the opening quote
  std::string text;
  while (at_ < text_.size()) {
    // The characters up to the next quote or backslash go in as one piece.
    size_t run = at_;
    while (run < text_.size() && text_[run] != '"' && text_[run] != '\\') ++run;
    text.append(text_.substr(at_, run - at_));
    at_ = run;
    if (at_ >= text_.size()) break;
    const char c = text_[at_++];
    if (c == '"') {
      *out = std::move(text);
      return true;
    }
    if (c != '\\') {
      text.push_back(c);
      continue;
    }
    if (at_ >= text_.size()) break;
    const char escape = text_[at_++];
    switch (escape) {
      case 'r':
        text.push_back('\r');
        break;
      case 'n':
        text.push_back('\n');
        break;
      case 't':
        text.push_back('\t');
        break;
      case '"':
        text.push_back('"');
        break;
      case '\\':
        text.push_back('\\');
        break;
      case 'x': {
        // Both positions are checked against the end of the line before they are read. For \x41
        // the digits 4 and 1 give 4 * 16 + 1 = 65, the letter A.
        const int high = at_ < text_.size() ? HexDigit(text_[at_]) : -1;
        const int low = at_ + 1 < text_.size() ? HexDigit(text_[at_ + 1]) : -1;
        if (high < 0 || low < 0) return Fail("\\x needs two hexadecimal digits");
        at_ += 2;
        if (high == 0 && low == 0) return Fail("a text cannot hold \\x00");
        text.push_back(static_cast<char>(high * 16 + low));
        break;
      }
      default:
        return Fail(std::string("unknown escape \\") + escape + " in a text");
    }
  }
  // Reached when the line ends before a closing quote, also when a backslash is its last
  // character.
  return Fail("unterminated text");
}

// Decimal with an optional sign, or 0x and hexadecimal digits, within [low, high].
bool LineParser::ParseNumber(int64_t low, int64_t high, int64_t* out) {
  SkipBlanks();
  const size_t start = at_;
  if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
  while (at_ < text_.size() && IsNameChar(text_[at_])) ++at_;
  // The run takes letters as well as digits, so 12ab is refused whole as a bad number instead of
  // leaving ab behind as the next token.
  const std::string written(text_.substr(start, at_ - start));
  if (written.empty()) return Fail("expected a number");
  std::string_view digits = written;
  const bool negative = digits.starts_with('-');
  if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
  int base = 10;
  if (digits.starts_with("0x") || digits.starts_with("0X")) {
    base = 16;
    digits.remove_prefix(2);
  }
  if (digits.empty()) return Fail("bad number: " + written);
  int64_t n = 0;
  for (char c : digits) {
    const int digit = base == 16 ? HexDigit(c) : (IsDigit(c) ? c - '0' : -1);
    if (digit < 0) return Fail("bad number: " + written);
    n = n * base + digit;
    // Checked after each digit, so n is at most 2^33 before the next multiplication and cannot
    // overflow 64 bits. The limit lies above UINT32_MAX, so the caller's own range decides below.
    if (n > (int64_t{1} << 33)) return Fail("number out of range: " + written);
  }
  if (negative) n = -n;
  if (n < low || n > high) return Fail("number out of range: " + written);
  *out = n;
  return true;
}

// The caller must have seen a digit or a sign at at_, since the first character is read without a
// bounds check. Unlike ParseNumber, this takes decimal only: 0x10 fails at the x.
bool LineParser::ParseInteger(Value* out) {
  SkipBlanks();
  const size_t start = at_;
  if (text_[at_] == '+' || text_[at_] == '-') ++at_;
  const size_t digits = at_;
  while (at_ < text_.size() && IsNameChar(text_[at_])) ++at_;
  const std::string written(text_.substr(start, at_ - start));
  if (at_ == digits) return Fail("bad number: " + written);
  int64_t n = 0;
  for (size_t i = digits; i < at_; ++i) {
    if (!IsDigit(text_[i])) return Fail("bad number: " + written);
    n = n * 10 + (text_[i] - '0');
    // The magnitude may reach 2147483648 here, one above INT32_MAX, so that -2147483648 can be
    // read. Without a minus sign the same digits are refused by the second test below.
    if (n > int64_t{INT32_MAX} + 1) return Fail("integer out of range: " + written);
  }
  if (text_[start] == '-') n = -n;
  if (n > INT32_MAX) return Fail("integer out of range: " + written);
  *out = static_cast<int32_t>(n);
  return true;
}

bool LineParser::UseVariable(const std::string& name) {
  if (variables_.count(name) == 0) return Fail("unknown variable: " + name);
  return true;
}

bool LineParser::ParseArgument(Argument* out) {
  SkipBlanks();
  if (at_ >= text_.size()) return Fail("expected an argument");
  const char c = text_[at_];
  Value value;
  if (c == '"') {
    if (!ParseText(&value)) return false;
    out->literal = std::move(value);
    return true;
  }
  if (IsDigit(c) || c == '+' || c == '-') {
    if (!ParseInteger(&value)) return false;
    out->literal = std::move(value);
    return true;
  }
  const std::string name = Name();
  if (name.empty()) return Fail("expected an argument: " + Rest());
  // Tested before the variable lookup, so F(G(1)) is reported as a nested call and not as an
  // unknown variable G.
  if (Peek('(')) return Fail("a call cannot be an argument: " + name);
  if (!UseVariable(name)) return false;
  out->variable = name;
  return true;
}

// Continues after the function's name, which the caller has already taken. An empty list is
// accepted at once, but a comma demands another argument, so F(1,) fails at the closing
// parenthesis.
bool LineParser::ParseCallRest(std::string name, Call* call) {
  if (!Take('(')) return Fail("expected ( after " + name);
  call->function = std::move(name);
  if (Take(')')) return true;
  while (true) {
    Argument argument;
    if (!ParseArgument(&argument)) return false;
    call->arguments.push_back(std::move(argument));
    if (Take(')')) return true;
    if (!Take(',')) return Fail("expected , or ) in the arguments of " + call->function);
  }
}

bool LineParser::ParseOperand(Operand* out) {
  SkipBlanks();
  if (at_ >= text_.size() || text_[at_] == '#') return Fail("expected a value");
  const char c = text_[at_];
  if (c == '"') {
    out->kind = Operand::Kind::kLiteral;
    return ParseText(&out->literal);
  }
  if (IsDigit(c) || c == '+' || c == '-') {
    out->kind = Operand::Kind::kLiteral;
    return ParseInteger(&out->literal);
  }
  std::string name = Name();
  if (name.empty()) return Fail("expected a value: " + Rest());
  // The parenthesis alone tells a call from a variable; only a variable has to be known already.
  if (Peek('(')) {
    out->kind = Operand::Kind::kCall;
    return ParseCallRest(std::move(name), &out->call);
  }
  if (!UseVariable(name)) return false;
  out->kind = Operand::Kind::kVariable;
  out->variable = std::move(name);
  return true;
}

// A blank or comment line returns true with `empty` set and leaves the statement as it was. The
// words print, expect, proc and new are tested first, so none of them can be assigned to: print =
// F() fails for want of a value.
bool LineParser::Parse(Statement* statement, bool* empty) {
  *empty = AtEnd();
  if (*empty) return true;
  const std::string word = Name();
  if (word.empty()) return Fail("expected a statement: " + Rest());
  if (word == "print") {
    statement->kind = Statement::Kind::kPrint;
    return ParseOperand(&statement->left) && ExpectEnd();
  }
  if (word == "expect") {
    statement->kind = Statement::Kind::kExpect;
    if (!ParseOperand(&statement->left)) return false;
    SkipBlanks();
    // SkipBlanks never passes the end, so substr cannot throw; at the end of the line it gives a
    // shorter piece, which matches neither operator.
    const std::string_view op = text_.substr(at_, 2);
    if (op != "==" && op != "!=") return Fail("expected == or != in the expectation");
    statement->equal = op == "==";
    at_ += 2;
    return ParseOperand(&statement->right) && ExpectEnd();
  }
  if (word == "proc") {
    statement->kind = Statement::Kind::kProc;
    int64_t message = 0;
    if (!ParseNumber(0, UINT32_MAX, &message)) return false;
    statement->message = static_cast<uint32_t>(message);
    // The icon may be left out and then keeps its default of 0.
    if (!AtEnd()) {
      int64_t icon = 0;
      if (!ParseNumber(INT32_MIN, INT32_MAX, &icon)) return false;
      statement->icon = static_cast<int32_t>(icon);
    }
    return ExpectEnd();
  }
  if (word == "new") {
    statement->kind = Statement::Kind::kNew;
    return ExpectEnd();
  }
  statement->kind = Statement::Kind::kCall;
  // The second test keeps a comparison such as id == 3 from being read as an assignment.
  if (Peek('=') && text_.substr(at_, 2) != "==") {
    ++at_;
    // Set before the call is parsed, so that ParseScript still learns the name when the rest of
    // the line fails.
    statement->target = word;
    const std::string callee = Name();
    if (callee.empty() || !Peek('(')) return Fail("expected a call after " + word + " =");
    return ParseCallRest(callee, &statement->call) && ExpectEnd();
  }
  if (!Peek('(')) return Fail("expected a call or an assignment: " + word);
  return ParseCallRest(word, &statement->call) && ExpectEnd();
}

}  // namespace

bool ParseScript(std::string_view text, Script* script, ScriptError* error) {
  std::vector<ScriptError> errors;
  // A false result means that at least one error was stored, so front() is valid.
  if (ParseScript(text, script, &errors)) return true;
  *error = errors.front();
  return false;
}

bool ParseScript(std::string_view text, Script* script, std::vector<ScriptError>* errors) {
  errors->clear();
  std::set<std::string> variables;
  int line_number = 0;
  size_t at = 0;
  // Room for a statement per line, so that a long lesson's statements are not moved
  // again each time the vector grows.
  script->statements.reserve(script->statements.size() +
                             static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  // The position may equal the size: an empty text, or one ending in a line feed, gives a last
  // empty line, which adds no statement.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    ++line_number;
    // Read straight into its place at the end, and taken back when the line holds no
    // statement.
    Statement& statement = script->statements.emplace_back();
    statement.line = line_number;
    LineParser parser(line, variables);
    bool empty = false;
    if (!parser.Parse(&statement, &empty)) {
      errors->push_back({line_number, parser.error()});
      // A variable that a failed line was to assign counts as assigned, so that its
      // later uses report nothing more.
      if (!statement.target.empty()) variables.insert(statement.target);
      // Comes after the target is read, because pop_back destroys the statement that the reference
      // names.
      script->statements.pop_back();
    } else if (empty) {
      script->statements.pop_back();
    } else if (!statement.target.empty()) {
      // Added only after the line is parsed, so a first x = F(x) fails with x unknown.
      variables.insert(statement.target);
    }
    if (end == text.size()) break;
    at = end + 1;
  }
  return errors->empty();
}

std::string QuoteText(std::string_view text, const char* byte_escape) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  tooltext::AppendEscaped(
      out, text, true, [](unsigned char byte) { return byte >= 0x7F; },
      [byte_escape](std::string& o, unsigned char byte) {
        tooltext::AppendCode(o, byte_escape, byte);
      });
  out.push_back('"');
  return out;
}

std::string FormatValue(const Value& value) {
  std::string out;
  AppendValue(out, value);
  return out;
}

std::string FormatValue(const MaybeValue& value) {
  return value ? FormatValue(*value) : std::string("none");
}

void AppendValue(std::string& out, const Value& value) {
  if (const auto* n = std::get_if<int32_t>(&value)) {
    char digits[16];
    // An int32_t needs at most 11 characters, as in -2147483648, so the conversion cannot run out
    // of room.
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, *n);
    out.append(digits, end.ptr);
    return;
  }
  const std::string& text = std::get<std::string>(value);
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  // Two digits are written for a byte because ParseText demands exactly two: 0xE9 becomes \xE9 and
  // reads back as the same byte.
  tooltext::AppendEscaped(
      out, text, true, [](unsigned char byte) { return byte >= 0x7F; },
      [](std::string& o, unsigned char byte) { tooltext::AppendCode(o, "\\x%02X", byte); });
  out.push_back('"');
}

void AppendValue(std::string& out, const MaybeValue& value) {
  if (value) {
    AppendValue(out, *value);
  } else {
    // Written without quotes, which sets it apart from a text that holds the word none.
    out.append("none");
  }
}

}  // namespace qv::qvhost
