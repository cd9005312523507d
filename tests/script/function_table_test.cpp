/*
 * Checks that the message table, the catalogue name list, the catalogue records and the
 * FunctionSpec entries describe the same functions under the same indexes, which count from 1.
 * Split cuts the tables into lines or names, and RecordFields cuts one record into its fields.
 * Some tests walk all indexes and compare the views with each other or with the rows of kKinds,
 * while the parameterized ones compare chosen lines and records byte for byte. The expected texts
 * and letters are written out here, so a change to a function's name, order, wording or argument
 * list needs the same change in these arrays.
 */
#include "script/function_table.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qv {
namespace {

using namespace std::string_literals;

// Test cases print as their names.
template <typename Case>
requires requires(const Case& c) { c.name; }
// GoogleTest finds this through argument-dependent lookup, so it has to stand in the namespace of
// the case types. The constraint limits it to types with a `name` member. Without it a failing
// case would be printed as the raw bytes of its struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// A separator ends a part rather than standing between two, so "a\nb\n" and "a\nb" both give two
// parts and an empty text gives none. Empty parts before a separator are kept: "a\0\0" cut at NUL
// gives "a" and "". The parts are copies and may outlive the text.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find(separator, at);
    // The text does not end in a separator, so the rest is the last part. Leaving the loop here
    // matters: npos + 1 wraps to 0 and would start again at the front.
    if (end == std::string_view::npos) {
      parts.emplace_back(text.substr(at));
      break;
    }
    parts.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// The four fields of a catalogue record, which ends in the NUL of its last field.
std::vector<std::string> RecordFields(const std::string& record) {
  // A record without its closing NUL gives no fields, which the caller's check for four fields
  // then reports. The empty test must come first, because back() needs at least one character.
  if (record.empty() || record.back() != '\0') return {};
  // Only the closing NUL is cut off. "\0S\0V\0text\0" becomes "", "S", "V" and "text"; the NUL at
  // the front yields the empty first field.
  return Split(std::string_view(record).substr(0, record.size() - 1), '\0');
}

// A position counted from 0 in the split message table. Function `index` is found at
// kFirstFunctionLine + index - 1, so function 1 is lines[2] and function 55 is lines[56].
constexpr uint32_t kFirstFunctionLine = 2;  // after "plux QVInt" and "new object me"

// The size checks are ASSERTs because the loop then indexes the lines and names without further
// bounds checks. With 55 functions the table must split into 2 + 55 = 57 lines.
TEST(FunctionTableTest, EveryIndexNamesTheSameFunctionInEveryView) {
  const std::vector<std::string> lines = Split(MessageTable(), '\n');
  ASSERT_EQ(kFirstFunctionLine + kFunctionCount, lines.size());
  const std::vector<std::string> names = Split(CatalogueNameList(), '\0');
  // At least, not exactly: the list closes with an additional NUL, which Split turns into one
  // empty name after the real ones.
  ASSERT_GE(names.size(), kFunctionCount);
  ASSERT_EQ(kFunctionCount, FunctionTable().size());

  for (uint32_t index = 1; index <= kFunctionCount; ++index) {
    const FunctionSpec* function = FindFunction(index);
    ASSERT_NE(nullptr, function);
    SCOPED_TRACE(std::string(function->name));
    EXPECT_EQ(index, function->index);
    // Compares addresses, so FindFunction has to return the table's own element at index - 1 and
    // not an equal one elsewhere.
    EXPECT_EQ(&FunctionTable()[index - 1], function);
    const std::string& line = lines[kFirstFunctionLine + index - 1];
    const std::string lead = "* " + std::string(function->name);
    // rfind with position 0 can match only at the start of the line, which makes this a prefix
    // test.
    EXPECT_EQ(0u, line.rfind(lead, 0)) << line;
    // The prefix alone would let a longer name pass: the line of QVAddInteractionEx also starts
    // with "* QVAddInteraction". A line that ends right after the name yields NUL here and fails
    // the check for a space.
    const char after_name = line.size() > lead.size() ? line[lead.size()] : '\0';
    EXPECT_EQ(' ', after_name) << line;
    EXPECT_EQ(function->name, names[index - 1]);
    // The help text's first line shows the call by this function's name.
    EXPECT_NE(std::string_view::npos, function->help_line.find(std::string(function->name) + "("));
  }
  // Both neighbours of the valid range 1 to kFunctionCount must give null.
  EXPECT_EQ(nullptr, FindFunction(0));
  EXPECT_EQ(nullptr, FindFunction(kFunctionCount + 1));
}

TEST(FunctionTableTest, MessageTableIsLinesEndingInLineFeed) {
  const std::string_view table = MessageTable();
  ASSERT_FALSE(table.empty());
  EXPECT_EQ('\n', table.back());
  EXPECT_EQ(std::string_view::npos, table.find('\r'));
  EXPECT_EQ(std::string_view::npos, table.find('\0'));
  // The terminator lies just past the view's size, so it is read through data(). The check above
  // for no NUL inside matters as well, since a reader of NUL-terminated text would stop at the
  // first one.
  EXPECT_EQ('\0', table.data()[table.size()]) << "registered as a NUL-terminated text";
  EXPECT_EQ(0u, table.rfind("plux QVInt\nnew object me\n* QVGetUserID -- ", 0));
}

TEST(FunctionTableTest, NameListIs751BytesEndingInTwoNuls) {
  const std::string list = CatalogueNameList();
  ASSERT_EQ(751u, list.size());
  // The s suffix keeps the NULs inside the literal, which would otherwise end at the first one.
  // The lengths count them: 11 + 1 + 13 + 1 = 26 here, and 14 + 2 = 16 for the tail below.
  EXPECT_EQ("QVGetUserID\0QVGetUserName\0"s, list.substr(0, 26));
  EXPECT_EQ("QVGetLastError\0\0"s, list.substr(list.size() - 16));
  EXPECT_EQ(kFunctionCount, Split(list, '\0').size() - 1) << "55 names, then the empty one";
}

struct LineCase {
  const char* name;
  uint32_t index;
  const char* want;
};

// The texts are compared as they stand, irregularities included: "the the" in function 53, and a
// single space after "occurred." in function 55 where the catalogue record has two. Tidying one
// here breaks the match.
const LineCase kLines[] = {
    {"no_arguments", 1, "* QVGetUserID -- Returns the user's ID from Quorvane"},
    {"one_integer", 25,
     "* QVGetObjID integer index -- Returns an objective id given an index (starting with 1)"},
    {"texts_and_integers", 45,
     "* QVSetObj integer index, string id, integer score, string status, integer started, "
     "integer completed, integer passed, integer failed -- Sets information for an objective "
     "given the index (starting with 1)"},
    {"time_without_type_word", 47,
     "* QVAddInteraction string Date, Time, string InteractionID, string ObjectiveID, string "
     "Type, string CorrectResponse, string StudentResponse, string Result, string Weight, "
     "string Latency -- Adds information about an interaction.  Note that the date is in the "
     "format DD/MM/YY.  This version of the call does not support custom data.  Use "
     "QVAddInteractionEx to use custom data"},
    {"date_and_time_without_type_word", 48,
     "* QVAddInteractionEx Date, Time, string InteractionID, string ObjectiveID, string Type, "
     "string CorrectResponse, string StudentResponse, string Result, string Weight, string "
     "Latency, string CustomData -- Adds information about an interaction.  Note that the date "
     "is in the format DD/MM/YY"},
    {"login_with_example_address", 53,
     "* QVLogin string SignOnName, string Password, string LessonID, string URL -- Logs the "
     "student specified by the the Sign-on Name and Password into the server.  The Lesson ID "
     "is the ID of the Lesson.  The CGI URL is the location of the CGI script in the format "
     "http://<server>/scripts/qvcgi.exe.Returns true if the call was successful, false "
     "otherwise."},
    {"last_error_single_space", 55,
     "* QVGetLastError -- Returns the last error that occurred. A value of zero indicates no "
     "error."},
};

class MessageLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(MessageLineTest, ReadsByteForByte) {
  const LineCase& c = GetParam();
  const std::vector<std::string> lines = Split(MessageTable(), '\n');
  // Guards the subscript below; index 55 reads lines[56] and so needs 57 lines.
  ASSERT_GT(lines.size(), kFirstFunctionLine + c.index - 1);
  EXPECT_EQ(c.want, lines[kFirstFunctionLine + c.index - 1]);
}

// The case name becomes part of the test name, so it must be unique in the array and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, MessageLineTest, testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

struct RecordCase {
  const char* name;
  uint32_t index;
  // A std::string and not a char pointer, because a record begins with NUL and a pointer would
  // compare as an empty text.
  std::string want;
};

// The letters follow the arguments in call order. QVSetObj has LSLSLLLL: integer index, text id,
// integer score, text status, then four integers. The s suffix on the last piece of each literal
// covers all the joined pieces and so preserves their NULs.
const RecordCase kRecords[] = {
    {"text_result_no_arguments", 1,
     "\0S\0V\0User ID := QVGetUserID()\r\n\r\nReturns the user's ID from Quorvane.\0"s},
    {"help_names_data_for_time", 17,
     "\0V\0L\0QVSetTime(Data)\r\n\r\nPasses the total time in the lesson to Quorvane.\0"s},
    {"objective_id_from_zero", 25,
     "\0S\0L\0id := QVGetObjID(index)\r\n\r\nReturns an objective id given an index "
     "(starting with zero).\0"s},
    {"set_obj_letters", 45,
     "\0V\0LSLSLLLL\0QVSetObj(index, id, score, status, started, completed, passed, "
     "failed)\r\n\r\nSets information for an objective given the index (starting "
     "with 1).\0"s},
    {"initialize_affect", 50,
     "\0L\0V\0bool := QVInitialize()\r\n\r\nAllows Quorvane to perform any "
     "initialization necessary before running the activity. This function should "
     "be called prior to any other Quorvane function.  Calling QVInitialize a "
     "second time has no affect unless QVFinish has been called. Returns true if "
     "the call was successful, false otherwise.\0"s},
    {"login_with_example_address", 53,
     "\0L\0SSSS\0bool := QVLogin(Sign-on Name, Password, Lesson ID, CGI URL)\r\n\r\n"
     "Logs the student specified by the the Sign-on Name and Password into the "
     "server.  The Lesson ID is the ID of the Lesson.  The CGI URL is the location "
     "of the CGI script in the format http://<server>/scripts/qvcgi.exe.Returns "
     "true if the call was successful, false otherwise.\0"s},
    {"last_error_double_space", 55,
     "\0L\0V\0error := QVGetLastError()\r\n\r\nReturns the last error that "
     "occurred.  A value of zero indicates no error.\0"s},
};

class CatalogueRecordTest : public testing::TestWithParam<RecordCase> {};

TEST_P(CatalogueRecordTest, ReadsByteForByte) {
  const RecordCase& c = GetParam();
  EXPECT_EQ(c.want, CatalogueRecord(c.index));
}

INSTANTIATE_TEST_SUITE_P(All, CatalogueRecordTest, testing::ValuesIn(kRecords),
                         [](const auto& info) { return std::string(info.param.name); });

// The catalogue's letters and the session start of every function, as the catalogue
// and the function list give them. E: EnsureSession, H: EnsureHostLink, -: none.
struct KindCase {
  const char* name;
  const char* result;
  // One letter for each argument, L for an integer and S for a text, or a single V when there are
  // none.
  const char* arguments;
  char session_start;
};

// The position of a row is its function's index less one. A surplus row does not compile, but a
// missing one would leave null pointers at the end, so a new function needs its row at the
// matching place.
const KindCase kKinds[kFunctionCount] = {
    {"QVGetUserID", "S", "V", 'E'},
    {"QVGetUserName", "S", "V", 'E'},
    {"QVGetLocation", "S", "V", 'E'},
    {"QVGetStatus", "S", "V", 'E'},
    {"QVGetScore", "L", "V", 'E'},
    {"QVGetAttempt", "L", "V", 'E'},
    {"QVGetData", "S", "V", 'E'},
    {"QVGetConfig", "S", "V", 'E'},
    {"QVGetPath", "S", "V", 'E'},
    {"QVGetTime", "L", "V", 'E'},
    {"QVIsCompleted", "L", "V", 'E'},
    {"QVIsStarted", "L", "V", 'E'},
    {"QVSetLocation", "V", "S", 'E'},
    {"QVSetStatus", "V", "S", 'E'},
    {"QVSetScore", "V", "L", 'E'},
    {"QVSetData", "V", "S", 'E'},
    {"QVSetTime", "V", "L", 'E'},
    {"QVSetCompleted", "V", "V", 'E'},
    {"QVSetStarted", "V", "V", 'E'},
    {"QVReadComplete", "V", "V", 'E'},
    {"QVIsPassed", "L", "V", 'E'},
    {"QVIsFailed", "L", "V", 'E'},
    {"QVGetCourseID", "S", "V", 'E'},
    {"QVGetObjCount", "L", "V", 'E'},
    {"QVGetObjID", "S", "L", 'E'},
    {"QVGetObjScore", "L", "L", 'E'},
    {"QVGetObjStatus", "S", "L", 'E'},
    {"QVIsObjCompleted", "L", "L", 'E'},
    {"QVIsObjStarted", "L", "L", 'E'},
    {"QVIsObjPassed", "L", "L", 'E'},
    {"QVIsObjFailed", "L", "L", 'E'},
    {"QVGetAttemptScore", "L", "L", 'E'},
    {"QVGetAttemptStatus", "S", "L", 'E'},
    {"QVIsAttemptCompleted", "L", "L", 'E'},
    {"QVIsAttemptStarted", "L", "L", 'E'},
    {"QVIsAttemptPassed", "L", "L", 'E'},
    {"QVIsAttemptFailed", "L", "L", 'E'},
    {"QVGetMasteryScore", "L", "V", 'E'},
    {"QVGetCustomField", "S", "SS", 'E'},
    {"QVGetDemographics", "S", "S", 'E'},
    {"QVSetPassed", "V", "V", 'E'},
    {"QVSetFailed", "V", "V", 'E'},
    {"QVSetTimedOut", "V", "V", 'E'},
    {"QVSetLoggedOut", "V", "V", 'E'},
    {"QVSetObj", "V", "LSLSLLLL", 'E'},
    {"QVAddComment", "V", "LS", 'E'},
    {"QVAddInteraction", "V", "SSSSSSSSSS", 'E'},
    {"QVAddInteractionEx", "V", "SSSSSSSSSSS", 'E'},
    {"QVSetCustomField", "V", "SSS", '-'},
    {"QVInitialize", "L", "V", 'E'},
    {"QVFinish", "L", "V", '-'},
    {"QVFlush", "L", "V", '-'},
    {"QVLogin", "L", "SSSS", 'H'},
    {"QVLogout", "L", "V", '-'},
    {"QVGetLastError", "L", "V", '-'},
};

// The switch has no default, which lets compilers warn about an enumerator that is not handled.
// kNone leaves the switch and shares the final '-'.
char SessionStartLetter(SessionStart start) {
  switch (start) {
    case SessionStart::kEnsureSession:
      return 'E';
    case SessionStart::kEnsureHostLink:
      return 'H';
    case SessionStart::kNone:
      break;
  }
  return '-';
}

TEST(FunctionTableTest, LettersAndSessionStartAgreeWithTheKinds) {
  for (uint32_t index = 1; index <= kFunctionCount; ++index) {
    const KindCase& want = kKinds[index - 1];
    SCOPED_TRACE(want.name);
    const FunctionSpec* function = FindFunction(index);
    ASSERT_NE(nullptr, function);
    EXPECT_EQ(want.name, function->name);
    EXPECT_EQ(want.session_start, SessionStartLetter(function->session_start));
    const std::vector<std::string> fields = RecordFields(CatalogueRecord(index));
    // Stops the test before the subscripts below if the record is not made of exactly four fields.
    ASSERT_EQ(4u, fields.size());
    EXPECT_EQ("", fields[0]);
    EXPECT_EQ(want.result, fields[1]);
    EXPECT_EQ(want.arguments, fields[2]);
    // "V" stands alone: either the whole field or not at all.
    EXPECT_TRUE(fields[2] == "V" || fields[2].find('V') == std::string::npos);
    // The help field is the call line, an empty line and the catalogue's own description, which
    // can differ from the message table's wording, as it does for function 25.
    EXPECT_EQ(std::string(function->help_line) + "\r\n\r\n" + CatalogueHelpDescription(*function),
              fields[3]);
  }
  // An index outside the range gives an empty record.
  EXPECT_EQ("", CatalogueRecord(0));
  EXPECT_EQ("", CatalogueRecord(kFunctionCount + 1));
}

// The two views differ on purpose in this test: the same function is described as counting from
// zero in one and from 1 in the other, and neither wording may leak into the other view.
TEST(FunctionTableTest, ObjectiveIdCountsFromZeroInTheCatalogueAndFromOneInTheMessageTable) {
  const FunctionSpec* function = FindFunction(25);
  ASSERT_NE(nullptr, function);
  EXPECT_EQ("QVGetObjID", function->name);
  EXPECT_NE(std::string::npos, CatalogueRecord(25).find("(starting with zero)."));
  EXPECT_EQ(std::string::npos, CatalogueRecord(25).find("starting with 1"));
  // The line is copied out of the vector, since a reference into this temporary would dangle after
  // the statement. The offset 24 is index 25 less one.
  const std::string line = Split(MessageTable(), '\n')[kFirstFunctionLine + 24];
  EXPECT_NE(std::string::npos, line.find("(starting with 1)"));
  EXPECT_EQ(std::string::npos, line.find("zero"));
}

}  // namespace
}  // namespace qv
