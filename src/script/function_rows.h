// The 55 rows of the function table as constant data, so that the rows can be checked
// against each other and against the bodies that they bind at compile time. The
// table's own interface is script/function_table.h; this header is for the modules
// that derive views from the rows.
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

// The texts as one NUL-terminated array, made at compile time.
template <size_t... kSizes>
inline constexpr std::array<char, (kSizes + ...) - sizeof...(kSizes) + 1> Joined(
    const char (&... parts)[kSizes]) {
  // Each size counts its literal's own NUL, so one is taken off per part and one is added back for
  // the whole. Joined("ab", "c") has the sizes 3 and 2, which gives 5 - 2 + 1 = 4 characters: a,
  // b, c and the NUL. The braces zero the array, which supplies that last NUL.
  std::array<char, (kSizes + ...) - sizeof...(kSizes) + 1> out{};
  // The next free position. The lambda captures it by reference, so each part starts where the
  // part before it ended.
  size_t at = 0;
  const auto append = [&](const char* part, size_t size) {
    // Stops one short of the size to leave out the part's NUL, which would otherwise land in the
    // middle of the text and push later characters past the end of the array. A part of size 3
    // copies the indexes 0 and 1.
    for (size_t i = 0; i + 1 < size; ++i) out[at++] = part[i];
  };
  (append(parts, kSizes), ...);
  // The comma fold runs from left to right, so the parts stand in argument order. Here at equals
  // out.size() - 1, and that last element still holds its zero.
  return out;
}

// Views a joined array as text. The view does not own the characters, so the array must outlive
// it; a temporary would also bind to the const reference and leave the view dangling.
inline constexpr std::string_view ViewOf(const auto& joined) {
  // The length leaves out the closing NUL, so an array of 4 characters gives a view of 3. With the
  // NUL included, it would be copied into the message table and into the catalogue record, where a
  // NUL ends a field.
  return std::string_view(joined.data(), joined.size() - 1);
}

// The example address of the server's CGI program in the QVLogin texts.
inline constexpr char kCgiExampleAddress[] = "http://<server>/scripts/qvcgi.exe";
// The compiler merges adjacent literals but not a named array, so the address is a part of its own
// and Joined receives three parts. The result needs a name because the view made from it points
// into it, and a constexpr view can refer only to an object with static storage.
inline constexpr auto kLoginDescriptionText = Joined(
    "Logs the student specified by the the Sign-on Name and Password into the server.  The "
    "Lesson ID is the ID of the Lesson.  The CGI URL is the location of the CGI script in the "
    "format ",
    kCgiExampleAddress, ".Returns true if the call was successful, false otherwise.");
// This is the description of row 53. It appears in the QVLogin line of the message table and, as
// that row has no help description, in the catalogue too. It already ends with a full stop, so
// CatalogueHelpDescription adds none.
inline constexpr std::string_view kLoginDescription = ViewOf(kLoginDescriptionText);

// The argument arrays are named constants because a row keeps only a span of them, and the span's
// length is the argument count. This one gives row 13 the line "* QVSetLocation string Location --
// Passes the lesson location to Quorvane" and the argument letter S.
inline constexpr ArgumentSpec kSetLocationArguments[] = {Text("Location")};
// The name only feeds the message table, so renaming it changes text alone. A change of kind also
// alters the fetch order and the catalogue letter, and does not compile until the body of row 14
// matches.
inline constexpr ArgumentSpec kSetStatusArguments[] = {Text("Status")};
// Row 15 is written as "* QVSetScore integer Score -- Passes the lesson score to Quorvane" and has
// the argument letter L.
inline constexpr ArgumentSpec kSetScoreArguments[] = {Integer("Score")};
// Has the same kind as the arrays of rows 13 and 14, but cannot be shared with them because the
// parameter name is printed in the message table.
inline constexpr ArgumentSpec kSetDataArguments[] = {Text("Data")};
inline constexpr ArgumentSpec kSetTimeArguments[] = {Integer("Time")};
// Shared by the thirteen rows 25 to 37, which ask about an objective or an attempt. The message
// table prints "integer index" for all of them, also where the help line says attempt. An edit
// here alters thirteen lines and must suit thirteen bodies.
inline constexpr ArgumentSpec kIndexArguments[] = {Integer("index")};
// Both texts are fetched in declared order, 1 then 2, and give the letters SS. As their kinds are
// equal, the compile-time check cannot tell them apart, so their order must be kept in step with
// the parameters of QVGetCustomField by hand.
inline constexpr ArgumentSpec kGetCustomFieldArguments[] = {Text("TableName"), Text("FieldName")};
// Row 40 takes a field name without a table name, so it needs a span of length 1 and cannot use
// the array of row 39.
inline constexpr ArgumentSpec kGetDemographicsArguments[] = {Text("FieldName")};
// The texts id and status are fetched first and the six integers after them, so the positions run
// 2, 4, 1, 3, 5, 6, 7, 8, an order that function_table.cpp asserts. The last four are integers
// because ArgumentKind has no boolean. The argument letters keep the declared order: LSLSLLLL.
inline constexpr ArgumentSpec kSetObjArguments[] = {
    Integer("index"),   Text("id"),           Integer("score"),  Text("status"),
    Integer("started"), Integer("completed"), Integer("passed"), Integer("failed")};
// The comment at position 2 is fetched before the index at position 1. The declared order still
// rules the message table, "integer index, string comment", and the letters LS.
inline constexpr ArgumentSpec kAddCommentArguments[] = {Integer("index"), Text("comment")};
// All ten are texts, the weight and latency included, so the fetch order is simply 1 to 10. The
// line begins "* QVAddInteraction string Date, Time, string InteractionID". The wrapper
// AddInteraction in function_bodies.cpp packs its fields by position, so a reordering here must be
// made there as well.
inline constexpr ArgumentSpec kAddInteractionArguments[] = {
    Text("Date"),   UntypedText("Time"),     Text("InteractionID"),   Text("ObjectiveID"),
    Text("Type"),   Text("CorrectResponse"), Text("StudentResponse"), Text("Result"),
    Text("Weight"), Text("Latency")};
// Eleven entries reach kMaxArguments exactly. A twelfth needs that limit raised, since it also
// sizes the position array of FetchOrder, and ArgumentsFit stops the build until then. Date is
// untyped here but typed in row 47, so this line begins "* QVAddInteractionEx Date, Time, string
// InteractionID".
inline constexpr ArgumentSpec kAddInteractionExArguments[] = {
    UntypedText("Date"), UntypedText("Time"),     Text("InteractionID"),   Text("ObjectiveID"),
    Text("Type"),        Text("CorrectResponse"), Text("StudentResponse"), Text("Result"),
    Text("Weight"),      Text("Latency"),         Text("CustomData")};
// Positions 1 and 2 name the field as in row 39, and position 3 is the value to store. Row 49,
// which uses this array, is the one QVSet row marked SessionStart::kNone, so no session is started
// ahead of its body.
inline constexpr ArgumentSpec kSetCustomFieldArguments[] = {Text("TableName"), Text("FieldName"),
                                                            Text("Data")};
// Four texts, fetched in declared order, with the letters SSSS. Row 53 is the only one marked
// kEnsureHostLink, so its body runs without a session having been started for it.
inline constexpr ArgumentSpec kLoginArguments[] = {Text("SignOnName"), Text("Password"),
                                                   Text("LessonID"), Text("URL")};

// A row without a catalogue help description shows its message-table description
// there, ended with a full stop.
inline constexpr FunctionSpec kFunctions[] = {
    {1,
     "QVGetUserID",
     {},
     ResultKind::kText,
     SessionStart::kEnsureSession,
     "Returns the user's ID from Quorvane",
     "User ID := QVGetUserID()"},
    {2,
     "QVGetUserName",
     {},
     ResultKind::kText,
     SessionStart::kEnsureSession,
     "Returns the user's name from Quorvane",
     "UserName := QVGetUserName()"},
    {3,
     "QVGetLocation",
     {},
     ResultKind::kText,
     SessionStart::kEnsureSession,
     "Returns from Quorvane the last place the user left off in the lesson",
     "Location := QVGetLocation()"},
    {4,
     "QVGetStatus",
     {},
     ResultKind::kText,
     SessionStart::kEnsureSession,
     "Returns from Quorvane the lesson status as the user last left it",
     "Status := QVGetStatus()"},
    {5,
     "QVGetScore",
     {},
     ResultKind::kInteger,
     SessionStart::kEnsureSession,
     "Returns from Quorvane the lesson score",
     "Score := QVGetScore()"},
    {6,
     "QVGetAttempt",
     {},
     ResultKind::kInteger,
     SessionStart::kEnsureSession,
     "Returns from Quorvane the number of times the student has attempted the lesson",
     "Attempt Number := QVGetAttempt()"},
    {7,
     "QVGetData",
     {},
     ResultKind::kText,
     SessionStart::kEnsureSession,
     "Returns from Quorvane miscellaneous lesson data",
     "Data := QVGetData()"},
    {8,
     "QVGetConfig",
     {},
     ResultKind::kText,
     SessionStart::kEnsureSession,
     "Returns from Quorvane lesson configuration data (set in Quorplan)",
     "Data := QVGetConfig()"},
    {9,
     "QVGetPath",
     {},
     ResultKind::kText,
     SessionStart::kEnsureSession,
     "Returns from Quorvane the path to the private student directory",
     "Path := QVGetPath()",
     "This function is only available for compatibility with the LAN version of QVINT.  The AICC "
     "Web standard does not support a private student directory."},
    {10,
     "QVGetTime",
     {},
     ResultKind::kInteger,
     SessionStart::kEnsureSession,
     "Returns from Quorvane the total time the user has spent in the lesson",
     "Seconds := QVGetTime()"},
    {11,
     "QVIsCompleted",
     {},
     ResultKind::kBoolean,
     SessionStart::kEnsureSession,
     "Returns from Quorvane TRUE if the lesson is complete, false if not",
     "Completed := QVIsCompleted()"},
    {12,
     "QVIsStarted",
     {},
     ResultKind::kBoolean,
     SessionStart::kEnsureSession,
     "Returns from Quorvane TRUE if the lesson is started, but not complete, false if not",
     "Completed := QVIsStarted()"},
    {13, "QVSetLocation", kSetLocationArguments, ResultKind::kNone, SessionStart::kEnsureSession,
     "Passes the lesson location to Quorvane", "QVSetLocation(Location)"},
    {14, "QVSetStatus", kSetStatusArguments, ResultKind::kNone, SessionStart::kEnsureSession,
     "Passes the lesson status to Quorvane", "QVSetStatus(Status)"},
    {15, "QVSetScore", kSetScoreArguments, ResultKind::kNone, SessionStart::kEnsureSession,
     "Passes the lesson score to Quorvane", "QVSetScore(Score)"},
    {16, "QVSetData", kSetDataArguments, ResultKind::kNone, SessionStart::kEnsureSession,
     "Passes miscellaneous lesson data to Quorvane", "QVSetData(Data)"},
    {17, "QVSetTime", kSetTimeArguments, ResultKind::kNone, SessionStart::kEnsureSession,
     "Passes the total time in the lesson to Quorvane", "QVSetTime(Data)"},
    {18,
     "QVSetCompleted",
     {},
     ResultKind::kNone,
     SessionStart::kEnsureSession,
     "Sets the lesson as completed",
     "QVSetCompleted()"},
    {19,
     "QVSetStarted",
     {},
     ResultKind::kNone,
     SessionStart::kEnsureSession,
     "Sets the lesson as started",
     "QVSetStarted()"},
    {20,
     "QVReadComplete",
     {},
     ResultKind::kNone,
     SessionStart::kEnsureSession,
     "Should be called after obtaining all information from Quorvane",
     "QVReadComplete()"},
    {21,
     "QVIsPassed",
     {},
     ResultKind::kBoolean,
     SessionStart::kEnsureSession,
     "Determines whether or not the lesson is passed",
     "bool := QVIsPassed()"},
    {22,
     "QVIsFailed",
     {},
     ResultKind::kBoolean,
     SessionStart::kEnsureSession,
     "Determines whether or not the lesson is failed",
     "bool := QVIsFailed()"},
    {23,
     "QVGetCourseID",
     {},
     ResultKind::kText,
     SessionStart::kEnsureSession,
     "Returns the course identifier",
     "QVGetCourseID()"},
    {24,
     "QVGetObjCount",
     {},
     ResultKind::kInteger,
     SessionStart::kEnsureSession,
     "Returns the number of objectives related to this lesson",
     "count := QVGetObjCount()"},
    {25, "QVGetObjID", kIndexArguments, ResultKind::kText, SessionStart::kEnsureSession,
     "Returns an objective id given an index (starting with 1)", "id := QVGetObjID(index)",
     "Returns an objective id given an index (starting with zero)."},
    {26, "QVGetObjScore", kIndexArguments, ResultKind::kInteger, SessionStart::kEnsureSession,
     "Returns an objective score given an index (starting with 1)",
     "score := QVGetObjScore(index)"},
    {27, "QVGetObjStatus", kIndexArguments, ResultKind::kText, SessionStart::kEnsureSession,
     "Returns an objective status given an index (starting with 1)",
     "status := QVGetObjStatus(index)"},
    {28, "QVIsObjCompleted", kIndexArguments, ResultKind::kBoolean, SessionStart::kEnsureSession,
     "Returns whether an objective is completed given an index (starting with 1)",
     "bool := QVIsObjCompleted(index)"},
    {29, "QVIsObjStarted", kIndexArguments, ResultKind::kBoolean, SessionStart::kEnsureSession,
     "Returns whether an objective is started given an index (starting with 1)",
     "bool := QVIsObjStarted(index)"},
    {30, "QVIsObjPassed", kIndexArguments, ResultKind::kBoolean, SessionStart::kEnsureSession,
     "Returns whether an objective is passed given an index (starting with 1)",
     "bool := QVIsObjPassed(index)"},
    {31, "QVIsObjFailed", kIndexArguments, ResultKind::kBoolean, SessionStart::kEnsureSession,
     "Returns whether an objective is failed given an index (starting with 1)",
     "bool := QVIsObjFailed(index)"},
    {32, "QVGetAttemptScore", kIndexArguments, ResultKind::kInteger, SessionStart::kEnsureSession,
     "Returns a score for an attempt given an attempt number (starting with 1)",
     "score := QVGetAttemptScore(attempt)"},
    {33, "QVGetAttemptStatus", kIndexArguments, ResultKind::kText, SessionStart::kEnsureSession,
     "Returns a status for an attempt given an attempt number (starting with 1)",
     "status := QVGetAttemptStatus(attempt)"},
    {34, "QVIsAttemptCompleted", kIndexArguments, ResultKind::kBoolean,
     SessionStart::kEnsureSession,
     "Returns whether an attempt is completed given an attempt number (starting with 1)",
     "bool := QVIsAttemptCompleted(attempt)"},
    {35, "QVIsAttemptStarted", kIndexArguments, ResultKind::kBoolean, SessionStart::kEnsureSession,
     "Returns whether an attempt is started given an attempt number (starting with 1)",
     "bool := QVIsAttemptStarted(attempt)"},
    {36, "QVIsAttemptPassed", kIndexArguments, ResultKind::kBoolean, SessionStart::kEnsureSession,
     "Returns whether an attempt is passed given an attempt number (starting with 1)",
     "bool := QVIsAttemptPassed(attempt)"},
    {37, "QVIsAttemptFailed", kIndexArguments, ResultKind::kBoolean, SessionStart::kEnsureSession,
     "Returns whether an attempt is failed given an attempt number (starting with 1)",
     "bool := QVIsAttemptFailed(attempt)"},
    {38,
     "QVGetMasteryScore",
     {},
     ResultKind::kInteger,
     SessionStart::kEnsureSession,
     "Returns the mastery score for the lesson.",
     "score := QVGetMasteryScore()"},
    {39, "QVGetCustomField", kGetCustomFieldArguments, ResultKind::kText,
     SessionStart::kEnsureSession,
     "Returns the custom field indicated by the table and field names.",
     "data := QVGetCustomField(Table Name, Field Name)"},
    {40, "QVGetDemographics", kGetDemographicsArguments, ResultKind::kText,
     SessionStart::kEnsureSession,
     "Returns the student demographics information indicated by the field names.",
     "data := QVGetDemographics(Field Name)"},
    {41,
     "QVSetPassed",
     {},
     ResultKind::kNone,
     SessionStart::kEnsureSession,
     "Sets the lesson as passed",
     "QVSetPassed()"},
    {42,
     "QVSetFailed",
     {},
     ResultKind::kNone,
     SessionStart::kEnsureSession,
     "Sets the lesson as failed",
     "QVSetFailed()"},
    {43,
     "QVSetTimedOut",
     {},
     ResultKind::kNone,
     SessionStart::kEnsureSession,
     "Sets the lesson as timed out",
     "QVSetTimedOut()"},
    {44,
     "QVSetLoggedOut",
     {},
     ResultKind::kNone,
     SessionStart::kEnsureSession,
     "Sets the lesson as logged out",
     "QVSetLoggedOut()"},
    {45, "QVSetObj", kSetObjArguments, ResultKind::kNone, SessionStart::kEnsureSession,
     "Sets information for an objective given the index (starting with 1)",
     "QVSetObj(index, id, score, status, started, completed, passed, failed)"},
    {46, "QVAddComment", kAddCommentArguments, ResultKind::kNone, SessionStart::kEnsureSession,
     "Adds a lesson comment", "QVAddComment(index, comment)"},
    {47, "QVAddInteraction", kAddInteractionArguments, ResultKind::kNone,
     SessionStart::kEnsureSession,
     "Adds information about an interaction.  Note that the date is in the format DD/MM/YY.  This "
     "version of the call does not support custom data.  Use QVAddInteractionEx to use custom data",
     "QVAddInteraction(Date, Time, Interaction ID, Objective ID, Type, Correct Response, Student "
     "Response, Result, Weight, Latency)"},
    {48, "QVAddInteractionEx", kAddInteractionExArguments, ResultKind::kNone,
     SessionStart::kEnsureSession,
     "Adds information about an interaction.  Note that the date is in the format DD/MM/YY",
     "QVAddInteractionEx(Date, Time, Interaction ID, Objective ID, Type, Correct Response, Student "
     "Response, Result, Weight, Latency, Custom Data)"},
    {49, "QVSetCustomField", kSetCustomFieldArguments, ResultKind::kNone, SessionStart::kNone,
     "Sets information for the custom field indicated by the table and field names.",
     "QVSetCustomField(Table Name, Field Name, Data)"},
    {50,
     "QVInitialize",
     {},
     ResultKind::kBoolean,
     SessionStart::kEnsureSession,
     "Allows QVInt to perform any initialization necessary before running the activity.  This "
     "function should be called prior to any other Quorvane function.  Returns true if the call "
     "was successful, false otherwise.",
     "bool := QVInitialize()",
     "Allows Quorvane to perform any initialization necessary before running the activity. This "
     "function should be called prior to any other Quorvane function.  Calling QVInitialize a "
     "second time has no affect unless QVFinish has been called. Returns true if the call was "
     "successful, false otherwise."},
    {51,
     "QVFinish",
     {},
     ResultKind::kBoolean,
     SessionStart::kNone,
     "Sends all tracking data to the server.  Until this call, the tracking data can be modified "
     "any number of times.  After sending the data to the server, the activity is not logged out.  "
     "No further updates to the tracking data are allowed after this call. Returns true if the "
     "call was successful, false otherwise.",
     "bool := QVFinish()"},
    {52,
     "QVFlush",
     {},
     ResultKind::kBoolean,
     SessionStart::kNone,
     "Sends all tracking data to the server.  Until this call, the tracking data can be modified "
     "any number of times.  Further updates to the tracking data are allowed after this call.This "
     "function can be used to keep the server up to date with student tracking data. Returns true "
     "if the call was successful, false otherwise.",
     "bool := QVFlush()"},
    {53, "QVLogin", kLoginArguments, ResultKind::kBoolean, SessionStart::kEnsureHostLink,
     kLoginDescription, "bool := QVLogin(Sign-on Name, Password, Lesson ID, CGI URL)"},
    {54,
     "QVLogout",
     {},
     ResultKind::kBoolean,
     SessionStart::kNone,
     "Logs the student out of the current activity.  If the QVFinish() function has not already "
     "been called, the tracking data will be sent to the server. Returns true if the call was "
     "successful, false otherwise.",
     "bool := QVLogout()"},
    {55,
     "QVGetLastError",
     {},
     ResultKind::kInteger,
     SessionStart::kNone,
     "Returns the last error that occurred. A value of zero indicates no error.",
     "error := QVGetLastError()",
     "Returns the last error that occurred.  A value of zero indicates no error."},
};

// FindFunction and Bind limit an index by kFunctionCount and then read this array at index - 1.
// With a row removed, the array would have 54 entries and index 55 would read past its end, so a
// new or deleted row must change the constant too.
static_assert(std::size(kFunctions) == kFunctionCount);

}  // namespace qv::function_rows
