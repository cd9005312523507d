// Reading the registered message table: method indexes by position, parameter types
// and names, and the plug-in's real table.
#include "qvhost/message_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/text.h"
#include "hostsim/plugin.h"

namespace qv::qvhost {
namespace {

// Feeds table text to ParseMessageTable and checks the MessageTable it fills: kind and plug-in
// name from the first line, then one entry for each later line. FindFunction looks among the
// global entries, the lines with a star, FindMethod finds a method such as "new", and
// FormatSignature turns an entry back into text. Each test parses into a table of its own, so
// kTable is the only thing they share. The last test, built only with QV_PLUGIN_PATH, loads the
// plug-in, registers it and then parses the text it gives.
constexpr char kTable[] =
    "plux QVInt\n"
    "new object me\n"
    "* QVGetUserID -- Returns the user's ID from Quorvane\n"
    "* QVSetScore integer Score -- Passes the lesson score to Quorvane\n"
    "* QVAddInteractionEx Date, Time, string InteractionID -- Adds -- information\n"
    "* QVGetCustomField string TableName, string FieldName -- Returns the custom field.\n";

TEST(MessageTableTest, IndexIsThePositionAfterTheFirstLine) {
  MessageTable table;
  std::string error;
  ASSERT_TRUE(ParseMessageTable(kTable, &table, &error)) << error;
  EXPECT_EQ("plux", table.kind);
  EXPECT_EQ("QVInt", table.plugin_name);
  ASSERT_EQ(5u, table.entries.size());
  EXPECT_EQ("new", table.entries[0].name);
  EXPECT_FALSE(table.entries[0].global);
  // Indexes count from 0 at the line below "plux QVInt": "new" is 0, QVGetUserID 1, QVSetScore 2.
  // A line inserted in kTable shifts those after it.
  EXPECT_EQ(0u, table.entries[0].index);
  // The addresses are compared: a look-up returns a pointer into the table's own vector, not a
  // copy, so it lasts no longer than those entries.
  EXPECT_EQ(table.entries.data() + 0, table.FindMethod("new"));
  const TableEntry* score = table.FindFunction("QVSetScore");
  ASSERT_NE(nullptr, score);
  EXPECT_EQ(2u, score->index);
  EXPECT_EQ("Passes the lesson score to Quorvane", score->description);
  // The name is in the table, but as a method, so the function look-up passes it over. The next
  // name is one letter short: a prefix is no match.
  EXPECT_EQ(nullptr, table.FindFunction("new"));
  EXPECT_EQ(nullptr, table.FindFunction("QVSetScor"));
}

TEST(MessageTableTest, FunctionNamesMatchWithoutCase) {
  MessageTable table;
  std::string error;
  ASSERT_TRUE(ParseMessageTable(kTable, &table, &error));
  ASSERT_NE(nullptr, table.FindFunction("qvgetuserid"));
  // The entry keeps the spelling of the table, whatever the case of the name asked for.
  EXPECT_EQ("QVGetUserID", table.FindFunction("QVGETUSERID")->name);
}

TEST(MessageTableTest, ParametersKeepTypeAndName) {
  MessageTable table;
  std::string error;
  ASSERT_TRUE(ParseMessageTable(kTable, &table, &error));
  const TableEntry* interaction = table.FindFunction("QVAddInteractionEx");
  ASSERT_NE(nullptr, interaction);
  ASSERT_EQ(3u, interaction->parameters.size());
  // "Date" stands without a type word, so its type is kAny and the single word is the name;
  // "string InteractionID" gives both.
  EXPECT_EQ(ParameterType::kAny, interaction->parameters[0].type);
  EXPECT_EQ("Date", interaction->parameters[0].name);
  EXPECT_EQ(ParameterType::kAny, interaction->parameters[1].type);
  EXPECT_EQ(ParameterType::kString, interaction->parameters[2].type);
  EXPECT_EQ("InteractionID", interaction->parameters[2].name);
  // Only the first " -- " ends the parameters.
  EXPECT_EQ("Adds -- information", interaction->description);
  EXPECT_EQ("QVAddInteractionEx(Date, Time, string InteractionID)", FormatSignature(*interaction));
  EXPECT_EQ("QVGetCustomField(string TableName, string FieldName)",
            FormatSignature(*table.FindFunction("QVGetCustomField")));
  // A function without parameters still gets its brackets.
  EXPECT_EQ("QVGetUserID()", FormatSignature(*table.FindFunction("QVGetUserID")));
}

// A look-up finds the first global entry of the name, whatever the order of the names
// and their case; a method of the name is no function, and a table whose parse failed
// finds nothing that an earlier one held.
TEST(MessageTableTest, LookUpFindsTheFirstFunctionOfTheName) {
  MessageTable table;
  std::string error;
  ASSERT_TRUE(
      ParseMessageTable("plux QVInt\n"
                        "* zeta\n"
                        "QVSetScore object me\n"
                        "* Alpha\n"
                        "* QVSetScore integer Score\n"
                        "* qvsetscore integer Other\n"
                        "* alphabet\n",
                        &table, &error))
      << error;
  for (const char* name : {"zeta", "ZETA", "alpha", "Alphabet", "QVSETSCORE"}) {
    const TableEntry* found = table.FindFunction(name);
    ASSERT_NE(nullptr, found) << name;
    EXPECT_TRUE(tooltext::EqualNoCaseAscii(found->name, name)) << name;
  }
  // Counting from 0: zeta, the method QVSetScore, Alpha, then the first global QVSetScore at 3.
  // The one at 4 differs only in case and must not win.
  EXPECT_EQ(3u, table.FindFunction("qvSetScore")->index);
  // Near misses on both sides of real names: empty, cut short, one letter too long, and sorting
  // before or after the others.
  for (const char* name : {"", "alph", "alphabets", "a", "zz", "QVSetScor"}) {
    EXPECT_EQ(nullptr, table.FindFunction(name)) << name;
  }
  // The blank line at the end makes the parse fail. The table is the one filled above, so "zeta"
  // would still be found if old entries stayed.
  EXPECT_FALSE(ParseMessageTable("plux QVInt\n* Alpha\n\n", &table, &error));
  EXPECT_EQ(nullptr, table.FindFunction("zeta"));
}

TEST(MessageTableTest, RefusesWhatIsNotATable) {
  MessageTable table;
  std::string error;
  EXPECT_FALSE(ParseMessageTable("", &table, &error));
  EXPECT_EQ("the message table is empty", error);
  EXPECT_FALSE(ParseMessageTable("* QVGetUserID -- x\n", &table, &error));
  EXPECT_FALSE(ParseMessageTable("plux QVInt\n\n* QVGetUserID -- x\n", &table, &error));
  EXPECT_EQ("line 2 names no function", error);
}

#if defined(QV_PLUGIN_PATH)
// The plug-in's own table, read as qvhost reads it.
TEST(MessageTableTest, ThePluginRegistersFiftyFiveFunctions) {
  hostsim::Host host;
  std::string error;
  std::unique_ptr<hostsim::Plugin> plugin = hostsim::Plugin::Load(host, QV_PLUGIN_PATH, &error);
  ASSERT_NE(nullptr, plugin) << error;
  ASSERT_EQ(0, plugin->Register());
  const std::optional<std::string> text = plugin->MessageTable();
  ASSERT_TRUE(text);
  MessageTable table;
  ASSERT_TRUE(ParseMessageTable(*text, &table, &error)) << error;
  // Entries 0 to 55. An ASSERT, because the loop below indexes the vector with numbers up to 55.
  ASSERT_EQ(56u, table.entries.size());
  struct Row {
    uint32_t index;
    const char* signature;
  };
  const Row rows[] = {
      {1, "QVGetUserID()"},
      {15, "QVSetScore(integer Score)"},
      {45,
       "QVSetObj(integer index, string id, integer score, string status, integer started, "
       "integer completed, integer passed, integer failed)"},
      {47,
       "QVAddInteraction(string Date, Time, string InteractionID, string ObjectiveID, "
       "string Type, string CorrectResponse, string StudentResponse, string Result, "
       "string Weight, string Latency)"},
      {53, "QVLogin(string SignOnName, string Password, string LessonID, string URL)"},
      {55, "QVGetLastError()"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.signature, FormatSignature(table.entries[row.index])) << row.index;
    EXPECT_TRUE(table.entries[row.index].global);
  }
}
#endif

}  // namespace
}  // namespace qv::qvhost
