/*
 * Ties the script function indexes 1 to 49 to the C++ functions that do the work, in one constant
 * table that LessonBindings hands out. Most entries wrap their function directly with BodyOf. The
 * two that add interactions have bodies written out here, because ten separate script arguments
 * must first be gathered into one array.
 */
#include "lesson/comments.h"
#include "lesson/core_fields.h"
#include "lesson/interactions.h"
#include "lesson/objectives.h"
#include "script/dispatch.h"

namespace qv {
namespace {

// Script arguments count from 1 and the array from 0: fields[0] takes argument 1 and fields[9]
// takes argument 10. Only pointers are stored, so the texts behind them must last until the call
// that uses the fields has returned.
InteractionFields FieldsOf(const Arguments& arguments) {
  InteractionFields fields{};
  for (uint32_t at = 0; at < kInteractionFields; ++at) fields[at] = arguments.text(at + 1);
  return fields;
}

// QVAddInteraction returns nothing, so the script gets the same NoResult whether or not a record
// was written.
FunctionResult AddInteractionBody(const Arguments& arguments) {
  QVAddInteraction(FieldsOf(arguments));
  return NoResult();
}

// The custom data is argument 11, directly behind the ten fields.
FunctionResult AddInteractionExBody(const Arguments& arguments) {
  QVAddInteractionEx(FieldsOf(arguments), arguments.text(kInteractionFields + 1));
  return NoResult();
}

// The bodies of the lesson-data functions, indexes 1 to 49.
constexpr Binding kLessonBindings[] = {
    {1, BodyOf<QVGetUserID>},         {2, BodyOf<QVGetUserName>},
    {3, BodyOf<QVGetLocation>},       {4, BodyOf<QVGetStatus>},
    {5, BodyOf<QVGetScore>},          {6, BodyOf<QVGetAttempt>},
    {7, BodyOf<QVGetData>},           {8, BodyOf<QVGetConfig>},
    {9, BodyOf<QVGetPath>},           {10, BodyOf<QVGetTime>},
    {11, BodyOf<QVIsCompleted>},      {12, BodyOf<QVIsStarted>},
    {13, BodyOf<QVSetLocation>},      {14, BodyOf<QVSetStatus>},
    {15, BodyOf<QVSetScore>},         {16, BodyOf<QVSetData>},
    {17, BodyOf<QVSetTime>},          {18, BodyOf<QVSetCompleted>},
    {19, BodyOf<QVSetStarted>},       {20, BodyOf<QVReadComplete>},
    {21, BodyOf<QVIsPassed>},         {22, BodyOf<QVIsFailed>},
    {23, BodyOf<QVGetCourseID>},      {24, BodyOf<QVGetObjCount>},
    {25, BodyOf<QVGetObjID>},         {26, BodyOf<QVGetObjScore>},
    {27, BodyOf<QVGetObjStatus>},     {28, BodyOf<QVIsObjCompleted>},
    {29, BodyOf<QVIsObjStarted>},     {30, BodyOf<QVIsObjPassed>},
    {31, BodyOf<QVIsObjFailed>},      {32, BodyOf<QVGetAttemptScore>},
    {33, BodyOf<QVGetAttemptStatus>}, {34, BodyOf<QVIsAttemptCompleted>},
    {35, BodyOf<QVIsAttemptStarted>}, {36, BodyOf<QVIsAttemptPassed>},
    {37, BodyOf<QVIsAttemptFailed>},  {38, BodyOf<QVGetMasteryScore>},
    {39, BodyOf<QVGetCustomField>},   {40, BodyOf<QVGetDemographics>},
    {41, BodyOf<QVSetPassed>},        {42, BodyOf<QVSetFailed>},
    {43, BodyOf<QVSetTimedOut>},      {44, BodyOf<QVSetLoggedOut>},
    {45, BodyOf<QVSetObj>},           {46, BodyOf<QVAddComment>},
    {47, AddInteractionBody},         {48, AddInteractionExBody},
    {49, BodyOf<QVSetCustomField>},
};

}  // namespace

// The span only views the table, which has static storage, so it stays valid and has no owner to
// free it.
std::span<const Binding> LessonBindings() { return kLessonBindings; }

}  // namespace qv
