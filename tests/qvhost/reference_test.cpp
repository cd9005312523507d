// The function reference: every function has every field, its example is a line of a
// lesson that calls it as its row declares, the plug-in's own texts are shown byte for
// byte, and the man page and the docs page in the source tree are what the rows make.
#include "qvhost/reference.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "qvhost/call_check.h"
#include "qvhost/message_table.h"
#include "qvhost/script.h"

namespace {

using namespace qv::qvhost;

// The message table as the plug-in's rows declare it, for the call check.
MessageTable TableOfRows() {
  MessageTable table;
  for (const FunctionReference& reference : FunctionReferences()) {
    TableEntry entry;
    // The index is the row's own, not the position in this vector, so code that uses this table
    // must not take entries[i] for index i.
    entry.index = reference.function->index;
    // FindFunction returns global entries only; without this no function of the table could be
    // looked up.
    entry.global = true;
    entry.name = std::string(reference.function->name);
    for (const qv::ArgumentSpec& argument : reference.function->arguments) {
      // Every kind other than kInteger becomes kString; kAny is not produced here, even for a
      // parameter that the registered table leaves without a type.
      entry.parameters.push_back({argument.kind == qv::ArgumentKind::kInteger
                                      ? ParameterType::kInteger
                                      : ParameterType::kString,
                                  std::string(argument.name)});
    }
    table.entries.push_back(std::move(entry));
  }
  return table;
}

class FunctionReferenceTest : public testing::TestWithParam<FunctionReference> {};

// MissingField returns the name of a field that is lacking, or an empty string for a complete row,
// so a failure prints the name.
TEST_P(FunctionReferenceTest, HasEveryField) { EXPECT_EQ("", MissingField(GetParam())); }

TEST_P(FunctionReferenceTest, ExampleCallsTheFunctionAsDeclared) {
  const FunctionReference& reference = GetParam();
  Script script;
  ScriptError error;
  ASSERT_TRUE(ParseScript(reference.example, &script, &error)) << error.message;
  // Exactly one statement, which also makes the access to statements[0] below valid.
  ASSERT_EQ(1u, script.statements.size());
  const Statement& statement = script.statements[0];
  // An example is either a call by itself or a statement with the call in its left part. Both
  // branches are references into script, which must outlive call.
  const Call& call =
      statement.kind == Statement::Kind::kCall ? statement.call : statement.left.call;
  // Compared with case, although look-ups ignore it: the example has to spell the name as the row
  // does.
  EXPECT_EQ(reference.function->name, call.function);
  EXPECT_EQ(reference.function->arguments.size(), call.arguments.size());
  std::ostringstream check;
  EXPECT_TRUE(CheckScript(TableOfRows(), script, "example", check)) << check.str();
  // Also fails on a remark that CheckScript writes while still returning true.
  EXPECT_EQ("", check.str());
}

TEST_P(FunctionReferenceTest, ShowsThePluginsOwnTextsByteForByte) {
  const qv::FunctionSpec& function = *GetParam().function;
  const std::string help = FunctionHelpText(GetParam());
  // For QVGetUserID, whose index is 1, the first line is "QVGetUserID (index 1)".
  EXPECT_TRUE(help.starts_with(std::string(function.name) + " (index " +
                               std::to_string(function.index) + ")\n"))
      << help;
  // The quotes and the line break are part of the search, so a text that is cut, wrapped or
  // followed by more on its line is not found.
  for (const std::string& own : {std::string(function.description), std::string(function.help_line),
                                 CatalogueHelpDescription(function)}) {
    EXPECT_NE(std::string::npos, help.find("\"" + own + "\"\n")) << own;
  }
  for (const qv::ArgumentSpec& argument : function.arguments) {
    EXPECT_NE(std::string::npos, help.find("    " + ArgumentTitle(argument) + ": ")) << help;
  }
  ASSERT_NE(nullptr, FindReference(function.name));
  // Compares pointers: the parameter is a copy of the row, but both must point to the same
  // FunctionSpec.
  EXPECT_EQ(GetParam().function, FindReference(function.name)->function);
}

INSTANTIATE_TEST_SUITE_P(Functions, FunctionReferenceTest, testing::ValuesIn(FunctionReferences()),
                         [](const auto& info) { return std::string(info.param.function->name); });

// The check itself names what a row lacks.
TEST(FunctionReferenceCheckTest, NamesTheMissingField) {
  // A reference and not a copy, because the last check of this test compares its address with what
  // FindReference returns.
  const FunctionReference& set_obj = *FindReference("QVSetObj");
  FunctionReference without = set_obj;
  without.example = "";
  EXPECT_EQ("example", MissingField(without));
  // Restores the whole row before the next field is taken away; otherwise the emptied example
  // would still be lacking too.
  without = set_obj;
  // QVSetObj has eight arguments, from index to failed, so the first seven leave one without a
  // description.
  without.arguments = set_obj.arguments.first(7);
  EXPECT_EQ("arguments", MissingField(without));
  without = set_obj;
  without.last_error = "";
  EXPECT_EQ("LastError", MissingField(without));
  // A longer name that starts with a real one finds nothing, while a difference of case alone
  // finds the same row.
  EXPECT_EQ(nullptr, FindReference("QVSetObject"));
  EXPECT_EQ(&set_obj, FindReference("qvsetobj"));
}

TEST(FunctionReferenceCheckTest, EveryCodeSaysWhatToDo) {
  for (const ErrorCode& code : ErrorCodes()) {
    EXPECT_FALSE(code.meaning.empty()) << code.code;
    EXPECT_FALSE(code.what_to_do.empty()) << code.code;
  }
  const std::string table = ErrorTableText();
  for (const char* code : {"601", "602", "603", "604", "605", "606", "607", "608", "609", "610"}) {
    // The line break in front ties the code to the start of a row, so the same digits inside a
    // description don't count. It also means that some line must come before the first code.
    EXPECT_NE(std::string::npos, table.find("\n  " + std::string(code) + "   ")) << code;
  }
}

// Reads in binary mode so that line ends arrive unchanged for the exact comparison. A file that
// can't be opened gives an empty string, which shows up as a difference in the test.
std::string SourceFile(const std::string& relative) {
  std::ifstream file(std::filesystem::path(QV_SOURCE_DIR) / relative, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The pages that the package and the docs carry are made from the rows: after a change
// of the rows, `cmake --build build --target reference-docs` writes them again.
TEST(ReferencePagesTest, AreWhatTheRowsMake) {
  EXPECT_EQ(ReferenceManPage(), SourceFile("man/qvint-functions.7"))
      << "man/qvint-functions.7 differs: run cmake --build build --target reference-docs";
  EXPECT_EQ(ReferenceMarkdown(), SourceFile("docs/functions.md"))
      << "docs/functions.md differs: run cmake --build build --target reference-docs";
}

TEST(ReferencePagesTest, HoldEveryFunctionAndCode) {
  const std::string man = ReferenceManPage();
  const std::string markdown = ReferenceMarkdown();
  const std::string text = ReferenceText();
  for (const FunctionReference& reference : FunctionReferences()) {
    const std::string name(reference.function->name);
    // The text after the name matters: without " (index " here and the line break below, a name
    // that begins a longer one would be found in the longer one's heading.
    EXPECT_NE(std::string::npos, man.find(".SS " + name + " (index ")) << name;
    EXPECT_NE(std::string::npos, markdown.find("\n## " + name + "\n")) << name;
    // The full reference must hold each function's help text whole, so the two can't drift apart.
    EXPECT_NE(std::string::npos, text.find(FunctionHelpText(reference))) << name;
  }
  EXPECT_NE(std::string::npos, text.find(ErrorTableText()));
  EXPECT_NE(std::string::npos, man.find(".SH LASTERROR CODES\n"));
  EXPECT_NE(std::string::npos, markdown.find("\n## LastError codes\n"));
}

}  // namespace
