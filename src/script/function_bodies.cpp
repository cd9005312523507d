// The one list that binds the 55 bodies, method index 1 first. Each row is checked
// at compile time against the function table: its index, and its body's parameter and
// result kinds. A missing, extra or misplaced row does not compile.
#include <cstddef>
#include <iterator>

#include "lesson/comments.h"
#include "lesson/core_fields.h"
#include "lesson/interactions.h"
#include "lesson/objectives.h"
#include "script/dispatch.h"
#include "script/function_rows.h"
#include "script/session.h"

namespace qv {
namespace {

// The interaction functions take their ten fields as one array.
void AddInteraction(const char* date, const char* time, const char* interaction_id,
                    const char* objective_id, const char* type, const char* correct_response,
                    const char* student_response, const char* result, const char* weight,
                    const char* latency) {
  // All ten parameters have the type const char*, so two that are swapped in this list still
  // compile and still pass the kind check in Bind. The order must stay that of the declared
  // arguments.
  QVAddInteraction({date, time, interaction_id, objective_id, type, correct_response,
                    student_response, result, weight, latency});
}

// Declared with eleven separate parameters so that its signature can be compared one for one with
// the eleven arguments of row 48.
void AddInteractionEx(const char* date, const char* time, const char* interaction_id,
                      const char* objective_id, const char* type, const char* correct_response,
                      const char* student_response, const char* result, const char* weight,
                      const char* latency, const char* custom_data) {
  // The braces gather arguments 1 to 10 into the array, and argument 11 stays outside as a
  // parameter of its own.
  QVAddInteractionEx({date, time, interaction_id, objective_id, type, correct_response,
                      student_response, result, weight, latency},
                     custom_data);
}

// The index and the function are template arguments, not call arguments, because the assertions
// inside need them as constants.
template <uint32_t kIndex, auto kFunction>
constexpr Binding Bind() {
  static_assert(kIndex >= 1 && kIndex <= kFunctionCount, "a method index is 1 to 55");
  // Row kIndex sits at position kIndex - 1. Only kinds are compared, so functions with equal
  // signatures, such as QVIsPassed and QVIsFailed, are told apart by this list alone.
  static_assert(binding_detail::KindsMatch(kFunction, function_rows::kFunctions[kIndex - 1]),
                "the body's parameter and result kinds differ from its row's");
  return {kIndex, BodyOf<kFunction>};
}

// Rows 47 and 48 name the local wrappers, whose flat parameter lists match the table's rows. The
// other rows bind the lesson functions directly.
constexpr Binding kBodies[] = {
    Bind<1, QVGetUserID>(),
    Bind<2, QVGetUserName>(),
    Bind<3, QVGetLocation>(),
    Bind<4, QVGetStatus>(),
    Bind<5, QVGetScore>(),
    Bind<6, QVGetAttempt>(),
    Bind<7, QVGetData>(),
    Bind<8, QVGetConfig>(),
    Bind<9, QVGetPath>(),
    Bind<10, QVGetTime>(),
    Bind<11, QVIsCompleted>(),
    Bind<12, QVIsStarted>(),
    Bind<13, QVSetLocation>(),
    Bind<14, QVSetStatus>(),
    Bind<15, QVSetScore>(),
    Bind<16, QVSetData>(),
    Bind<17, QVSetTime>(),
    Bind<18, QVSetCompleted>(),
    Bind<19, QVSetStarted>(),
    Bind<20, QVReadComplete>(),
    Bind<21, QVIsPassed>(),
    Bind<22, QVIsFailed>(),
    Bind<23, QVGetCourseID>(),
    Bind<24, QVGetObjCount>(),
    Bind<25, QVGetObjID>(),
    Bind<26, QVGetObjScore>(),
    Bind<27, QVGetObjStatus>(),
    Bind<28, QVIsObjCompleted>(),
    Bind<29, QVIsObjStarted>(),
    Bind<30, QVIsObjPassed>(),
    Bind<31, QVIsObjFailed>(),
    Bind<32, QVGetAttemptScore>(),
    Bind<33, QVGetAttemptStatus>(),
    Bind<34, QVIsAttemptCompleted>(),
    Bind<35, QVIsAttemptStarted>(),
    Bind<36, QVIsAttemptPassed>(),
    Bind<37, QVIsAttemptFailed>(),
    Bind<38, QVGetMasteryScore>(),
    Bind<39, QVGetCustomField>(),
    Bind<40, QVGetDemographics>(),
    Bind<41, QVSetPassed>(),
    Bind<42, QVSetFailed>(),
    Bind<43, QVSetTimedOut>(),
    Bind<44, QVSetLoggedOut>(),
    Bind<45, QVSetObj>(),
    Bind<46, QVAddComment>(),
    Bind<47, AddInteraction>(),
    Bind<48, AddInteractionEx>(),
    Bind<49, QVSetCustomField>(),
    Bind<50, QVInitialize>(),
    Bind<51, QVFinish>(),
    Bind<52, QVFlush>(),
    Bind<53, QVLogin>(),
    Bind<54, QVLogout>(),
    Bind<55, QVGetLastError>(),
};

// Checks the count only; a repeated index with another left out is caught by the order check that
// follows.
static_assert(std::size(kBodies) == kFunctionCount, "every function has exactly one body row");

constexpr bool BodiesInIndexOrder() {
  for (size_t at = 0; at < std::size(kBodies); ++at) {
    // Position 0 must hold index 1 and position 54 index 55, so a lookup can use index - 1 as the
    // position.
    if (kBodies[at].index != at + 1) return false;
  }
  return true;
}
static_assert(BodiesInIndexOrder(), "the body rows run from index 1 to 55 in order");

}  // namespace

// The span refers to a constant with static storage, so it stays valid for the life of the library
// and callers need not copy it.
std::span<const Binding> FunctionBodies() { return kBodies; }

}  // namespace qv
