#include "script/function_table.h"

#include <cstddef>

namespace qv {
namespace {

constexpr ArgumentSpec Text(std::string_view name) { return {ArgumentKind::kText, name, true}; }
constexpr ArgumentSpec Integer(std::string_view name) {
  return {ArgumentKind::kInteger, name, true};
}
// A text parameter that the message-table line lists without its type word.
constexpr ArgumentSpec UntypedText(std::string_view name) {
  return {ArgumentKind::kText, name, false};
}

// The texts as one NUL-terminated array, made at compile time.
template <size_t... kSizes>
constexpr std::array<char, (kSizes + ...) - sizeof...(kSizes) + 1> Joined(
    const char (&... parts)[kSizes]) {
  std::array<char, (kSizes + ...) - sizeof...(kSizes) + 1> out{};
  size_t at = 0;
  const auto append = [&](const char* part, size_t size) {
    for (size_t i = 0; i + 1 < size; ++i) out[at++] = part[i];
  };
  (append(parts, kSizes), ...);
  return out;
}

constexpr std::string_view ViewOf(const auto& joined) {
  return std::string_view(joined.data(), joined.size() - 1);
}

// The example address of the server's CGI program in the QVLogin texts.
constexpr char kCgiExampleAddress[] = "http://<server>/scripts/qvcgi.exe";
constexpr auto kLoginDescriptionText = Joined(
    "Logs the student specified by the the Sign-on Name and Password into the server.  The "
    "Lesson ID is the ID of the Lesson.  The CGI URL is the location of the CGI script in the "
    "format ",
    kCgiExampleAddress, ".Returns true if the call was successful, false otherwise.");
constexpr std::string_view kLoginDescription = ViewOf(kLoginDescriptionText);

constexpr ArgumentSpec kSetLocationArguments[] = {Text("Location")};
constexpr ArgumentSpec kSetStatusArguments[] = {Text("Status")};
constexpr ArgumentSpec kSetScoreArguments[] = {Integer("Score")};
constexpr ArgumentSpec kSetDataArguments[] = {Text("Data")};
constexpr ArgumentSpec kSetTimeArguments[] = {Integer("Time")};
constexpr ArgumentSpec kIndexArguments[] = {Integer("index")};
constexpr ArgumentSpec kGetCustomFieldArguments[] = {Text("TableName"), Text("FieldName")};
constexpr ArgumentSpec kGetDemographicsArguments[] = {Text("FieldName")};
constexpr ArgumentSpec kSetObjArguments[] = {
    Integer("index"),   Text("id"),           Integer("score"),  Text("status"),
    Integer("started"), Integer("completed"), Integer("passed"), Integer("failed")};
constexpr ArgumentSpec kAddCommentArguments[] = {Integer("index"), Text("comment")};
constexpr ArgumentSpec kAddInteractionArguments[] = {
    Text("Date"),   UntypedText("Time"),     Text("InteractionID"),   Text("ObjectiveID"),
    Text("Type"),   Text("CorrectResponse"), Text("StudentResponse"), Text("Result"),
    Text("Weight"), Text("Latency")};
constexpr ArgumentSpec kAddInteractionExArguments[] = {
    UntypedText("Date"), UntypedText("Time"),     Text("InteractionID"),   Text("ObjectiveID"),
    Text("Type"),        Text("CorrectResponse"), Text("StudentResponse"), Text("Result"),
    Text("Weight"),      Text("Latency"),         Text("CustomData")};
constexpr ArgumentSpec kSetCustomFieldArguments[] = {Text("TableName"), Text("FieldName"),
                                                     Text("Data")};
constexpr ArgumentSpec kLoginArguments[] = {Text("SignOnName"), Text("Password"), Text("LessonID"),
                                            Text("URL")};

constexpr FunctionSpec kFunctions[] = {
    {1,
     "QVGetUserID",
     {},
     ResultKind::kText,
     SessionStart::kEnsureSession,
     "Returns the user's ID from Quorvane",
     "User ID := QVGetUserID()",
     "Returns the user's ID from Quorvane."},
    {2,
     "QVGetUserName",
     {},
     ResultKind::kText,
     SessionStart::kEnsureSession,
     "Returns the user's name from Quorvane",
     "UserName := QVGetUserName()",
     "Returns the user's name from Quorvane."},
    {3,
     "QVGetLocation",
     {},
     ResultKind::kText,
     SessionStart::kEnsureSession,
     "Returns from Quorvane the last place the user left off in the lesson",
     "Location := QVGetLocation()",
     "Returns from Quorvane the last place the user left off in the lesson."},
    {4,
     "QVGetStatus",
     {},
     ResultKind::kText,
     SessionStart::kEnsureSession,
     "Returns from Quorvane the lesson status as the user last left it",
     "Status := QVGetStatus()",
     "Returns from Quorvane the lesson status as the user last left it."},
    {5,
     "QVGetScore",
     {},
     ResultKind::kInteger,
     SessionStart::kEnsureSession,
     "Returns from Quorvane the lesson score",
     "Score := QVGetScore()",
     "Returns from Quorvane the lesson score."},
    {6,
     "QVGetAttempt",
     {},
     ResultKind::kInteger,
     SessionStart::kEnsureSession,
     "Returns from Quorvane the number of times the student has attempted the lesson",
     "Attempt Number := QVGetAttempt()",
     "Returns from Quorvane the number of times the student has attempted the lesson."},
    {7,
     "QVGetData",
     {},
     ResultKind::kText,
     SessionStart::kEnsureSession,
     "Returns from Quorvane miscellaneous lesson data",
     "Data := QVGetData()",
     "Returns from Quorvane miscellaneous lesson data."},
    {8,
     "QVGetConfig",
     {},
     ResultKind::kText,
     SessionStart::kEnsureSession,
     "Returns from Quorvane lesson configuration data (set in Quorplan)",
     "Data := QVGetConfig()",
     "Returns from Quorvane lesson configuration data (set in Quorplan)."},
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
     "Seconds := QVGetTime()",
     "Returns from Quorvane the total time the user has spent in the lesson."},
    {11,
     "QVIsCompleted",
     {},
     ResultKind::kBoolean,
     SessionStart::kEnsureSession,
     "Returns from Quorvane TRUE if the lesson is complete, false if not",
     "Completed := QVIsCompleted()",
     "Returns from Quorvane TRUE if the lesson is complete, false if not."},
    {12,
     "QVIsStarted",
     {},
     ResultKind::kBoolean,
     SessionStart::kEnsureSession,
     "Returns from Quorvane TRUE if the lesson is started, but not complete, false if not",
     "Completed := QVIsStarted()",
     "Returns from Quorvane TRUE if the lesson is started, but not complete, false if not."},
    {13, "QVSetLocation", kSetLocationArguments, ResultKind::kNone, SessionStart::kEnsureSession,
     "Passes the lesson location to Quorvane", "QVSetLocation(Location)",
     "Passes the lesson location to Quorvane."},
    {14, "QVSetStatus", kSetStatusArguments, ResultKind::kNone, SessionStart::kEnsureSession,
     "Passes the lesson status to Quorvane", "QVSetStatus(Status)",
     "Passes the lesson status to Quorvane."},
    {15, "QVSetScore", kSetScoreArguments, ResultKind::kNone, SessionStart::kEnsureSession,
     "Passes the lesson score to Quorvane", "QVSetScore(Score)",
     "Passes the lesson score to Quorvane."},
    {16, "QVSetData", kSetDataArguments, ResultKind::kNone, SessionStart::kEnsureSession,
     "Passes miscellaneous lesson data to Quorvane", "QVSetData(Data)",
     "Passes miscellaneous lesson data to Quorvane."},
    {17, "QVSetTime", kSetTimeArguments, ResultKind::kNone, SessionStart::kEnsureSession,
     "Passes the total time in the lesson to Quorvane", "QVSetTime(Data)",
     "Passes the total time in the lesson to Quorvane."},
    {18,
     "QVSetCompleted",
     {},
     ResultKind::kNone,
     SessionStart::kEnsureSession,
     "Sets the lesson as completed",
     "QVSetCompleted()",
     "Sets the lesson as completed."},
    {19,
     "QVSetStarted",
     {},
     ResultKind::kNone,
     SessionStart::kEnsureSession,
     "Sets the lesson as started",
     "QVSetStarted()",
     "Sets the lesson as started."},
    {20,
     "QVReadComplete",
     {},
     ResultKind::kNone,
     SessionStart::kEnsureSession,
     "Should be called after obtaining all information from Quorvane",
     "QVReadComplete()",
     "Should be called after obtaining all information from Quorvane."},
    {21,
     "QVIsPassed",
     {},
     ResultKind::kBoolean,
     SessionStart::kEnsureSession,
     "Determines whether or not the lesson is passed",
     "bool := QVIsPassed()",
     "Determines whether or not the lesson is passed."},
    {22,
     "QVIsFailed",
     {},
     ResultKind::kBoolean,
     SessionStart::kEnsureSession,
     "Determines whether or not the lesson is failed",
     "bool := QVIsFailed()",
     "Determines whether or not the lesson is failed."},
    {23,
     "QVGetCourseID",
     {},
     ResultKind::kText,
     SessionStart::kEnsureSession,
     "Returns the course identifier",
     "QVGetCourseID()",
     "Returns the course identifier."},
    {24,
     "QVGetObjCount",
     {},
     ResultKind::kInteger,
     SessionStart::kEnsureSession,
     "Returns the number of objectives related to this lesson",
     "count := QVGetObjCount()",
     "Returns the number of objectives related to this lesson."},
    {25, "QVGetObjID", kIndexArguments, ResultKind::kText, SessionStart::kEnsureSession,
     "Returns an objective id given an index (starting with 1)", "id := QVGetObjID(index)",
     "Returns an objective id given an index (starting with zero)."},
    {26, "QVGetObjScore", kIndexArguments, ResultKind::kInteger, SessionStart::kEnsureSession,
     "Returns an objective score given an index (starting with 1)", "score := QVGetObjScore(index)",
     "Returns an objective score given an index (starting with 1)."},
    {27, "QVGetObjStatus", kIndexArguments, ResultKind::kText, SessionStart::kEnsureSession,
     "Returns an objective status given an index (starting with 1)",
     "status := QVGetObjStatus(index)",
     "Returns an objective status given an index (starting with 1)."},
    {28, "QVIsObjCompleted", kIndexArguments, ResultKind::kBoolean, SessionStart::kEnsureSession,
     "Returns whether an objective is completed given an index (starting with 1)",
     "bool := QVIsObjCompleted(index)",
     "Returns whether an objective is completed given an index (starting with 1)."},
    {29, "QVIsObjStarted", kIndexArguments, ResultKind::kBoolean, SessionStart::kEnsureSession,
     "Returns whether an objective is started given an index (starting with 1)",
     "bool := QVIsObjStarted(index)",
     "Returns whether an objective is started given an index (starting with 1)."},
    {30, "QVIsObjPassed", kIndexArguments, ResultKind::kBoolean, SessionStart::kEnsureSession,
     "Returns whether an objective is passed given an index (starting with 1)",
     "bool := QVIsObjPassed(index)",
     "Returns whether an objective is passed given an index (starting with 1)."},
    {31, "QVIsObjFailed", kIndexArguments, ResultKind::kBoolean, SessionStart::kEnsureSession,
     "Returns whether an objective is failed given an index (starting with 1)",
     "bool := QVIsObjFailed(index)",
     "Returns whether an objective is failed given an index (starting with 1)."},
    {32, "QVGetAttemptScore", kIndexArguments, ResultKind::kInteger, SessionStart::kEnsureSession,
     "Returns a score for an attempt given an attempt number (starting with 1)",
     "score := QVGetAttemptScore(attempt)",
     "Returns a score for an attempt given an attempt number (starting with 1)."},
    {33, "QVGetAttemptStatus", kIndexArguments, ResultKind::kText, SessionStart::kEnsureSession,
     "Returns a status for an attempt given an attempt number (starting with 1)",
     "status := QVGetAttemptStatus(attempt)",
     "Returns a status for an attempt given an attempt number (starting with 1)."},
    {34, "QVIsAttemptCompleted", kIndexArguments, ResultKind::kBoolean,
     SessionStart::kEnsureSession,
     "Returns whether an attempt is completed given an attempt number (starting with 1)",
     "bool := QVIsAttemptCompleted(attempt)",
     "Returns whether an attempt is completed given an attempt number (starting with 1)."},
    {35, "QVIsAttemptStarted", kIndexArguments, ResultKind::kBoolean, SessionStart::kEnsureSession,
     "Returns whether an attempt is started given an attempt number (starting with 1)",
     "bool := QVIsAttemptStarted(attempt)",
     "Returns whether an attempt is started given an attempt number (starting with 1)."},
    {36, "QVIsAttemptPassed", kIndexArguments, ResultKind::kBoolean, SessionStart::kEnsureSession,
     "Returns whether an attempt is passed given an attempt number (starting with 1)",
     "bool := QVIsAttemptPassed(attempt)",
     "Returns whether an attempt is passed given an attempt number (starting with 1)."},
    {37, "QVIsAttemptFailed", kIndexArguments, ResultKind::kBoolean, SessionStart::kEnsureSession,
     "Returns whether an attempt is failed given an attempt number (starting with 1)",
     "bool := QVIsAttemptFailed(attempt)",
     "Returns whether an attempt is failed given an attempt number (starting with 1)."},
    {38,
     "QVGetMasteryScore",
     {},
     ResultKind::kInteger,
     SessionStart::kEnsureSession,
     "Returns the mastery score for the lesson.",
     "score := QVGetMasteryScore()",
     "Returns the mastery score for the lesson."},
    {39, "QVGetCustomField", kGetCustomFieldArguments, ResultKind::kText,
     SessionStart::kEnsureSession,
     "Returns the custom field indicated by the table and field names.",
     "data := QVGetCustomField(Table Name, Field Name)",
     "Returns the custom field indicated by the table and field names."},
    {40, "QVGetDemographics", kGetDemographicsArguments, ResultKind::kText,
     SessionStart::kEnsureSession,
     "Returns the student demographics information indicated by the field names.",
     "data := QVGetDemographics(Field Name)",
     "Returns the student demographics information indicated by the field names."},
    {41,
     "QVSetPassed",
     {},
     ResultKind::kNone,
     SessionStart::kEnsureSession,
     "Sets the lesson as passed",
     "QVSetPassed()",
     "Sets the lesson as passed."},
    {42,
     "QVSetFailed",
     {},
     ResultKind::kNone,
     SessionStart::kEnsureSession,
     "Sets the lesson as failed",
     "QVSetFailed()",
     "Sets the lesson as failed."},
    {43,
     "QVSetTimedOut",
     {},
     ResultKind::kNone,
     SessionStart::kEnsureSession,
     "Sets the lesson as timed out",
     "QVSetTimedOut()",
     "Sets the lesson as timed out."},
    {44,
     "QVSetLoggedOut",
     {},
     ResultKind::kNone,
     SessionStart::kEnsureSession,
     "Sets the lesson as logged out",
     "QVSetLoggedOut()",
     "Sets the lesson as logged out."},
    {45, "QVSetObj", kSetObjArguments, ResultKind::kNone, SessionStart::kEnsureSession,
     "Sets information for an objective given the index (starting with 1)",
     "QVSetObj(index, id, score, status, started, completed, passed, failed)",
     "Sets information for an objective given the index (starting with 1)."},
    {46, "QVAddComment", kAddCommentArguments, ResultKind::kNone, SessionStart::kEnsureSession,
     "Adds a lesson comment", "QVAddComment(index, comment)", "Adds a lesson comment."},
    {47, "QVAddInteraction", kAddInteractionArguments, ResultKind::kNone,
     SessionStart::kEnsureSession,
     "Adds information about an interaction.  Note that the date is in the format DD/MM/YY.  This "
     "version of the call does not support custom data.  Use QVAddInteractionEx to use custom data",
     "QVAddInteraction(Date, Time, Interaction ID, Objective ID, Type, Correct Response, Student "
     "Response, Result, Weight, Latency)",
     "Adds information about an interaction.  Note that the date is in the format DD/MM/YY.  This "
     "version of the call does not support custom data.  Use QVAddInteractionEx to use custom "
     "data."},
    {48, "QVAddInteractionEx", kAddInteractionExArguments, ResultKind::kNone,
     SessionStart::kEnsureSession,
     "Adds information about an interaction.  Note that the date is in the format DD/MM/YY",
     "QVAddInteractionEx(Date, Time, Interaction ID, Objective ID, Type, Correct Response, Student "
     "Response, Result, Weight, Latency, Custom Data)",
     "Adds information about an interaction.  Note that the date is in the format DD/MM/YY."},
    {49, "QVSetCustomField", kSetCustomFieldArguments, ResultKind::kNone, SessionStart::kNone,
     "Sets information for the custom field indicated by the table and field names.",
     "QVSetCustomField(Table Name, Field Name, Data)",
     "Sets information for the custom field indicated by the table and field names."},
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
     "bool := QVFinish()",
     "Sends all tracking data to the server.  Until this call, the tracking data can be modified "
     "any number of times.  After sending the data to the server, the activity is not logged out.  "
     "No further updates to the tracking data are allowed after this call. Returns true if the "
     "call was successful, false otherwise."},
    {52,
     "QVFlush",
     {},
     ResultKind::kBoolean,
     SessionStart::kNone,
     "Sends all tracking data to the server.  Until this call, the tracking data can be modified "
     "any number of times.  Further updates to the tracking data are allowed after this call.This "
     "function can be used to keep the server up to date with student tracking data. Returns true "
     "if the call was successful, false otherwise.",
     "bool := QVFlush()",
     "Sends all tracking data to the server.  Until this call, the tracking data can be modified "
     "any number of times.  Further updates to the tracking data are allowed after this call.This "
     "function can be used to keep the server up to date with student tracking data. Returns true "
     "if the call was successful, false otherwise."},
    {53, "QVLogin", kLoginArguments, ResultKind::kBoolean, SessionStart::kEnsureHostLink,
     kLoginDescription, "bool := QVLogin(Sign-on Name, Password, Lesson ID, CGI URL)",
     kLoginDescription},
    {54,
     "QVLogout",
     {},
     ResultKind::kBoolean,
     SessionStart::kNone,
     "Logs the student out of the current activity.  If the QVFinish() function has not already "
     "been called, the tracking data will be sent to the server. Returns true if the call was "
     "successful, false otherwise.",
     "bool := QVLogout()",
     "Logs the student out of the current activity.  If the QVFinish() function has not already "
     "been called, the tracking data will be sent to the server. Returns true if the call was "
     "successful, false otherwise."},
    {55,
     "QVGetLastError",
     {},
     ResultKind::kInteger,
     SessionStart::kNone,
     "Returns the last error that occurred. A value of zero indicates no error.",
     "error := QVGetLastError()",
     "Returns the last error that occurred.  A value of zero indicates no error."},
};

static_assert(std::size(kFunctions) == kFunctionCount);

constexpr bool IndexesRunFromOne() {
  for (size_t at = 0; at < std::size(kFunctions); ++at) {
    if (kFunctions[at].index != at + 1) return false;
  }
  return true;
}
static_assert(IndexesRunFromOne());

constexpr bool ArgumentsFit() {
  for (const FunctionSpec& function : kFunctions) {
    if (function.arguments.size() > kMaxArguments) return false;
  }
  return true;
}
static_assert(ArgumentsFit());

constexpr bool FetchesInOrder(uint32_t index, std::span<const uint8_t> positions) {
  const FetchOrder order = FetchOrderOf(kFunctions[index - 1].arguments);
  if (order.count != positions.size()) return false;
  for (size_t at = 0; at < positions.size(); ++at) {
    if (order.positions[at] != positions[at]) return false;
  }
  return true;
}
constexpr uint8_t kSetObjFetchOrder[] = {2, 4, 1, 3, 5, 6, 7, 8};
constexpr uint8_t kAddCommentFetchOrder[] = {2, 1};
static_assert(FetchesInOrder(45, kSetObjFetchOrder));
static_assert(FetchesInOrder(46, kAddCommentFetchOrder));

// Writes into `out` when it is given, and counts in any case, so that one routine
// both measures and fills the message table at compile time.
class TextSink {
 public:
  constexpr explicit TextSink(char* out) : out_(out) {}
  constexpr void Put(std::string_view text) {
    for (const char ch : text) {
      if (out_ != nullptr) out_[size_] = ch;
      ++size_;
    }
  }
  constexpr size_t size() const { return size_; }

 private:
  char* out_;
  size_t size_ = 0;
};

constexpr std::string_view TypeWord(ArgumentKind kind) {
  return kind == ArgumentKind::kText ? "string " : "integer ";
}

constexpr void WriteMessageTable(TextSink& sink) {
  sink.Put("plux QVInt\n");
  sink.Put("new object me\n");
  for (const FunctionSpec& function : kFunctions) {
    sink.Put("* ");
    sink.Put(function.name);
    for (size_t at = 0; at < function.arguments.size(); ++at) {
      const ArgumentSpec& argument = function.arguments[at];
      sink.Put(at == 0 ? " " : ", ");
      if (argument.typed) sink.Put(TypeWord(argument.kind));
      sink.Put(argument.name);
    }
    sink.Put(" -- ");
    sink.Put(function.description);
    sink.Put("\n");
  }
}

constexpr size_t kMessageTableLength = [] {
  TextSink sink(nullptr);
  WriteMessageTable(sink);
  return sink.size();
}();

constexpr std::array<char, kMessageTableLength + 1> kMessageTableText = [] {
  std::array<char, kMessageTableLength + 1> text{};
  TextSink sink(text.data());
  WriteMessageTable(sink);
  return text;
}();

// The catalogue's list: every name with its NUL, and the NUL of the empty last name.
constexpr size_t kCatalogueNameListLength = [] {
  size_t length = 1;
  for (const FunctionSpec& function : kFunctions) length += function.name.size() + 1;
  return length;
}();
static_assert(kCatalogueNameListLength == 751);

}  // namespace

std::span<const FunctionSpec> FunctionTable() { return kFunctions; }

const FunctionSpec* FindFunction(uint32_t index) {
  if (index < 1 || index > kFunctionCount) return nullptr;
  return &kFunctions[index - 1];
}

std::string_view MessageTable() {
  return std::string_view(kMessageTableText.data(), kMessageTableLength);
}

std::string CatalogueNameList() {
  std::string list;
  list.reserve(kCatalogueNameListLength);
  for (const FunctionSpec& function : kFunctions) {
    list += function.name;
    list += '\0';
  }
  list += '\0';
  return list;
}

std::string CatalogueRecord(uint32_t index) {
  const FunctionSpec* function = FindFunction(index);
  if (function == nullptr) return {};
  std::string record;
  record += '\0';
  record += CatalogueLetter(function->result);
  record += '\0';
  if (function->arguments.empty()) record += 'V';
  for (const ArgumentSpec& argument : function->arguments) {
    record += CatalogueLetter(argument.kind);
  }
  record += '\0';
  record += function->help_line;
  record += "\r\n\r\n";
  record += function->help_description;
  record += '\0';
  return record;
}

}  // namespace qv
