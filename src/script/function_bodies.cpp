// The bindings of the 55 bodies, method index 1 first, made from the rows of
// script/functions.def: each row binds the body of its own name. Each binding is
// checked at compile time against the function table: its index, and its body's
// parameter and result kinds.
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

// The bodies that dispatch calls, by the names of their rows: every function's own,
// except the two interaction functions, which take their ten fields as one array.
namespace bodies {
using namespace ::qv;

void QVAddInteraction(const char* date, const char* time, const char* interaction_id,
                      const char* objective_id, const char* type, const char* correct_response,
                      const char* student_response, const char* result, const char* weight,
                      const char* latency) {
  ::qv::QVAddInteraction({date, time, interaction_id, objective_id, type, correct_response,
                          student_response, result, weight, latency});
}

void QVAddInteractionEx(const char* date, const char* time, const char* interaction_id,
                        const char* objective_id, const char* type, const char* correct_response,
                        const char* student_response, const char* result, const char* weight,
                        const char* latency, const char* custom_data) {
  ::qv::QVAddInteractionEx({date, time, interaction_id, objective_id, type, correct_response,
                            student_response, result, weight, latency},
                           custom_data);
}

}  // namespace bodies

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

constexpr Binding kBodies[] = {
#define QV_FUNCTION(index, name, ...) Bind<index, &bodies::name>(),
#include "script/functions.def"
#undef QV_FUNCTION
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
