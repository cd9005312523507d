// The lesson-script language: statements, literals and their escapes, and the errors
// that stop a script before anything runs.
#include "qvhost/script.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::qvhost {
namespace {

// Parses lesson scripts given as text and checks the statements, literals and errors that result.
// Parse is the path for scripts that must be valid: it records a test failure with the parser's
// line and reason, but still returns the script. The tests then read the statements by position,
// in script order. Bad scripts go straight to ParseScript in ScriptErrorTest, and FormatValue is
// checked by parsing its output again.
Script Parse(const std::string& text) {
  Script script;
  ScriptError error;
  EXPECT_TRUE(ParseScript(text, &script, &error)) << "line " << error.line << ": " << error.message;
  return script;
}

TEST(ScriptTest, ReadsEveryKindOfStatement) {
  const Script script = Parse(
      "# a comment line\n"
      "\n"
      "QVSetScore(80)   # a call\n"
      "id = QVGetUserID()\n"
      "print id\n"
      "expect QVGetScore() == 80\n"
      "expect id != \"S7\"\n"
      "proc 9\n"
      "proc 0 12\n"
      "new\n");
  ASSERT_EQ(8u, script.statements.size());

  const Statement& call = script.statements[0];
  EXPECT_EQ(Statement::Kind::kCall, call.kind);
  EXPECT_EQ(3, call.line);
  EXPECT_EQ("QVSetScore", call.call.function);
  ASSERT_EQ(1u, call.call.arguments.size());
  EXPECT_EQ(Value(80), *call.call.arguments[0].literal);
  EXPECT_TRUE(call.target.empty());

  const Statement& assign = script.statements[1];
  EXPECT_EQ("id", assign.target);
  EXPECT_EQ("QVGetUserID", assign.call.function);
  EXPECT_TRUE(assign.call.arguments.empty());

  EXPECT_EQ(Statement::Kind::kPrint, script.statements[2].kind);
  EXPECT_EQ(Operand::Kind::kVariable, script.statements[2].left.kind);

  const Statement& expect = script.statements[3];
  EXPECT_EQ(Statement::Kind::kExpect, expect.kind);
  EXPECT_TRUE(expect.equal);
  EXPECT_EQ(Operand::Kind::kCall, expect.left.kind);
  EXPECT_EQ(Value(80), expect.right.literal);
  // Both operators give a kExpect statement, and only the equal flag tells == from !=.
  EXPECT_FALSE(script.statements[4].equal);
  EXPECT_EQ(Value(std::string("S7")), script.statements[4].right.literal);

  // The first number after proc is the message and the second, which may be left out, is the icon.
  EXPECT_EQ(9u, script.statements[5].message);
  EXPECT_EQ(0u, script.statements[6].message);
  EXPECT_EQ(12, script.statements[6].icon);
  EXPECT_EQ(Statement::Kind::kNew, script.statements[7].kind);
}

TEST(ScriptTest, CallsTakeLiteralsAndVariables) {
  // n is assigned first because the parser itself refuses a variable that no earlier line has set.
  const Script script = Parse(
      "n = QVGetScore()\n"
      "QVSetObj(-1, \"id, with comma # and hash\", n, \"s\", +0, 1, 0, 2147483647)\n");
  const std::vector<Argument>& args = script.statements[1].call.arguments;
  // The comma and the # inside the quotes belong to the text. Splitting there would give nine
  // arguments, or cut the line short as a comment.
  ASSERT_EQ(8u, args.size());
  EXPECT_EQ(Value(-1), *args[0].literal);
  EXPECT_EQ(Value(std::string("id, with comma # and hash")), *args[1].literal);
  // A variable argument has an empty literal and only a name, so code using an Argument must test
  // literal before dereferencing it.
  EXPECT_FALSE(args[2].literal);
  EXPECT_EQ("n", args[2].variable);
  EXPECT_EQ(Value(0), *args[4].literal);
  EXPECT_EQ(Value(2147483647), *args[7].literal);
}

struct TextCase {
  const char* name;
  const char* literal;
  std::string want;
};

// In the raw strings the script sees a backslash and a letter, while want holds the decoded byte.
// raw_high_byte is no raw string on purpose: it puts byte 0xE9 itself into the script, which must
// pass through unchanged.
const TextCase kTexts[] = {
    {"plain", R"("abc")", "abc"},
    {"empty", R"("")", ""},
    {"line_ends", R"("a\r\nb")", "a\r\nb"},
    {"tab", R"("a\tb")", "a\tb"},
    {"quote_and_backslash", R"("say \"hi\" \\ there")", "say \"hi\" \\ there"},
    {"hex_bytes", R"("caf\xE9\x7f\x01")", "caf\xE9\x7F\x01"},
    {"raw_high_byte", "\"caf\xE9\"", "caf\xE9"},
};

class ScriptTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(ScriptTextTest, DecodesEscapes) {
  const Script script = Parse(std::string("print ") + GetParam().literal + "\n");
  ASSERT_EQ(1u, script.statements.size());
  EXPECT_EQ(Value(GetParam().want), script.statements[0].left.literal);
}

// The values are compared, not the spellings, since one text can be written in several ways: a raw
// 0xE9 byte comes back from FormatValue as \xE9.
TEST_P(ScriptTextTest, FormatValueReadsBackTheSame) {
  const Script script = Parse("print " + FormatValue(Value(GetParam().want)) + "\n");
  EXPECT_EQ(Value(GetParam().want), script.statements[0].left.literal);
}

INSTANTIATE_TEST_SUITE_P(Literals, ScriptTextTest, testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptTest, FormatsValuesAsLiterals) {
  EXPECT_EQ("-5", FormatValue(Value(-5)));
  // Line ends, quotes and backslashes get their short escapes; the other control byte and the high
  // byte become \x with two uppercase digits.
  EXPECT_EQ(R"("a\r\n\"\\\x01\xE9")", FormatValue(Value(std::string("a\r\n\"\\\x01\xE9"))));
  EXPECT_EQ("none", FormatValue(MaybeValue()));
}

struct ErrorCase {
  const char* name;
  const char* text;
  int line;
  const char* message;
};

const ErrorCase kErrors[] = {
    {"unknown_variable", "QVSetScore(score)\n", 1, "unknown variable: score"},
    {"variable_used_before_assignment", "print x\nx = QVGetScore()\n", 1, "unknown variable: x"},
    {"unterminated_text", "QVSetData(\"abc)\n", 1, "unterminated text"},
    {"unknown_escape", "QVSetData(\"a\\qb\")\n", 1, "unknown escape \\q in a text"},
    {"short_hex_escape", "QVSetData(\"\\x4\")\n", 1, "\\x needs two hexadecimal digits"},
    {"nul_in_text", "QVSetData(\"a\\x00b\")\n", 1, "a text cannot hold \\x00"},
    {"integer_too_big", "QVSetScore(2147483648)\n", 1, "integer out of range: 2147483648"},
    {"integer_too_small", "QVSetScore(-2147483649)\n", 1, "integer out of range: -2147483649"},
    {"bad_integer", "QVSetScore(12x)\n", 1, "bad number: 12x"},
    {"lone_sign", "QVSetScore(-)\n", 1, "bad number: -"},
    {"missing_parenthesis", "QVSetScore(1\n", 1, "expected , or ) in the arguments of QVSetScore"},
    {"nested_call", "QVSetScore(QVGetScore())\n", 1, "a call cannot be an argument: QVGetScore"},
    {"bare_word", "QVFinish\n", 1, "expected a call or an assignment: QVFinish"},
    {"assign_without_call", "x = 5\n", 1, "expected a call after x ="},
    {"keyword_as_variable", "new = QVGetScore()\n", 1, "unexpected text: = QVGetScore()"},
    {"trailing_text", "QVFinish() QVFlush()\n", 1, "unexpected text: QVFlush()"},
    {"expect_without_operator", "expect QVGetScore() 80\n", 1,
     "expected == or != in the expectation"},
    {"expect_missing_right", "expect QVGetScore() ==\n", 1, "expected a value"},
    {"proc_without_number", "proc\n", 1, "expected a number"},
    {"proc_bad_icon", "proc 0 x\n", 1, "bad number: x"},
    {"proc_message_too_big", "proc 0x100000000\n", 1, "number out of range: 0x100000000"},
    {"error_on_later_line", "QVFinish()\n\n# fine\nQVFlush(\n", 4, "expected an argument"},
};

class ScriptErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(ScriptErrorTest, NamesLineAndReason) {
  Script script;
  ScriptError error;
  EXPECT_FALSE(ParseScript(GetParam().text, &script, &error));
  EXPECT_EQ(GetParam().line, error.line);
  EXPECT_EQ(GetParam().message, error.message);
}

INSTANTIATE_TEST_SUITE_P(Errors, ScriptErrorTest, testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptTest, ProcTakesHexadecimalMessagesAndNegativeIcons) {
  const Script script = Parse("proc 0x10009\nproc 0 -3\n");
  // 0x10009 is 65545, more than 16 bits hold. Cut to 16 bits it would turn into message 9.
  EXPECT_EQ(0x10009u, script.statements[0].message);
  // The icon is signed, unlike the message.
  EXPECT_EQ(-3, script.statements[1].icon);
}

TEST(ScriptTest, CarriageReturnsBeforeLineFeedsAreIgnored) {
  const Script script = Parse("QVSetScore(1)\r\nproc 9\r\n");
  // The carriage return must go before the line is read, or it would trail the call and the number
  // 9.
  ASSERT_EQ(2u, script.statements.size());
  EXPECT_EQ(9u, script.statements[1].message);
}

}  // namespace
}  // namespace qv::qvhost
