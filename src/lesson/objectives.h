// Objectives and attempts: the numbered entries J_ID.n, J_SCORE.n, J_STATUS.n of
// [Objectives_Status] and SCORE.n, LESSON_STATUS.n of [Student_Data]. Lessons address
// objectives by an index from 1 to 100, which ObjectiveNumbers maps to the n of the
// keys; attempts by their number directly.
#pragma once

#include <array>
#include <cstdint>

#include "store/mem_handle.h"

namespace qv {

inline constexpr int32_t kMaxObjectives = 100;

// Index i (1 to 100) stands for n = entry i - 1 once a count has filled that entry.
// QVGetObjCount fills the first entries with the numbers found; the others keep what an
// earlier count left. An index whose entry no count has filled has a number of its own,
// one that no filled entry holds (index i is J_ID.i when the input has no objectives),
// and the first objective call of a load that comes before any count counts first. The
// table outlives sessions: only the library's load sets it to zeros.
std::array<int32_t, kMaxObjectives>& ObjectiveNumbers();

// Script functions 24 to 38 and 45.
int32_t QVGetObjCount();
MemHandle QVGetObjID(int32_t index);
int32_t QVGetObjScore(int32_t index);
MemHandle QVGetObjStatus(int32_t index);
bool QVIsObjCompleted(int32_t index);
bool QVIsObjStarted(int32_t index);
bool QVIsObjPassed(int32_t index);
bool QVIsObjFailed(int32_t index);
int32_t QVGetAttemptScore(int32_t attempt);
MemHandle QVGetAttemptStatus(int32_t attempt);
bool QVIsAttemptCompleted(int32_t attempt);
bool QVIsAttemptStarted(int32_t attempt);
bool QVIsAttemptPassed(int32_t attempt);
bool QVIsAttemptFailed(int32_t attempt);
int32_t QVGetMasteryScore();
// Writes id, status and score of one objective, in that order. An empty status is
// derived from the flags (i, c, p, else f; `failed` is not consulted) as a rewrite of
// the objective's status in the input.
void QVSetObj(int32_t index, const char* id, int32_t score, const char* status, int32_t started,
              int32_t completed, int32_t passed, int32_t failed);

namespace objectives_test {
// Puts ObjectiveNumbers back to zeros, and forgets every count, as at load.
void ResetObjectiveNumbers();
}  // namespace objectives_test

}  // namespace qv
