#include "lesson/objectives.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "lesson/field_text.h"
#include "lesson/lesson_data.h"
#include "lesson/status_text.h"
#include "store/file_set.h"
#include "store/session_state.h"

namespace qv {
namespace {

constexpr char kObjectivesSection[] = "Objectives_Status";
constexpr char kStudentDataSection[] = "Student_Data";
constexpr char kIdFormat[] = "J_ID.%hd";
constexpr char kScoreFormat[] = "J_SCORE.%hd";
constexpr char kStatusFormat[] = "J_STATUS.%hd";
constexpr char kAttemptScoreFormat[] = "SCORE.%hd";
constexpr char kAttemptStatusFormat[] = "LESSON_STATUS.%hd";
constexpr char kMasteryScoreKey[] = "Mastery_Score";
// The longest key: "LESSON_STATUS." and a 16-bit number with its sign.
constexpr size_t kKeyBufferSize = 32;

// `format` with the low 16 bits of `n` as a signed number.
std::string NumberedKey(const char* format, int32_t n) {
  // The longest result is 14 characters of "LESSON_STATUS." plus 6 of "-32768", 21 bytes with the
  // NUL, so 32 is enough. A new, longer format must be checked against this size.
  char key[kKeyBufferSize];
  std::snprintf(key, sizeof key, format, static_cast<short>(static_cast<int16_t>(n)));
  return key;
}

// What the counts so far have done to ObjectiveNumbers: whether one has run in this load
// of the library, and how many entries, from the first, some count has filled (a count
// fills the first entries, so those filled by any count are always the first ones).
struct CountState {
  bool counted = false;
  int32_t filled = 0;
};

CountState& Counts() {
  static CountState state;
  return state;
}

// The n of an index whose entry no count has filled: such an index must not share the
// number of another objective. Among the unfilled entries, the k-th in index order takes
// the k-th number from 1 upward that no filled entry holds, so that with no objectives
// in the input index i is J_ID.i, as AICC numbers objectives.
int32_t UnfilledNumber(int32_t index) {
  const std::array<int32_t, kMaxObjectives>& numbers = ObjectiveNumbers();
  const int32_t filled = Counts().filled;
  int32_t rank = index - filled;
  for (int32_t n = 1;; ++n) {
    if (std::find(numbers.begin(), numbers.begin() + filled, n) != numbers.begin() + filled) {
      continue;
    }
    if (--rank == 0) return n;
  }
}

// The n of objective `index`, or none for an index outside 1 to 100. The first objective
// call of a load that comes before any count counts first, so that a lesson that never
// counts addresses the objectives that a count would have shown it.
std::optional<int32_t> ObjectiveNumber(int32_t index) {
  if (index < 1 || index > kMaxObjectives) return std::nullopt;
  if (!Counts().counted) QVGetObjCount();
  if (index > Counts().filled) return UnfilledNumber(index);
  return ObjectiveNumbers()[static_cast<size_t>(index - 1)];
}

// Null stands both for an index out of range and for a failed look-up; callers cannot tell the two
// apart.
MemHandle ObjectiveValue(int32_t index, const char* format) {
  const std::optional<int32_t> n = ObjectiveNumber(index);
  if (!n) return nullptr;
  return CmiGetValue(kObjectivesSection, NumberedKey(format, *n).c_str());
}

// `letter` must be upper case, since HasStatusLetter raises only the characters of the status
// before comparing.
bool ObjectiveStatusHas(int32_t index, char letter) {
  const UniqueMem status(ObjectiveValue(index, kStatusFormat));
  return HasStatusLetter(status.str(), letter);
}

// The attempt number has no range check and is cut to 16 bits in the key: attempt 65537 reads the
// same entry as attempt 1.
MemHandle AttemptValue(int32_t attempt, const char* format) {
  return CmiGetValue(kStudentDataSection, NumberedKey(format, attempt).c_str());
}

bool AttemptStatusHas(int32_t attempt, char letter) {
  const UniqueMem status(AttemptValue(attempt, kAttemptStatusFormat));
  return HasStatusLetter(status.str(), letter);
}

// The first flag that is set wins, so started = 1 with passed = 1 gives 'i'. The letters are lower
// case, which HasStatusLetter reads the same as upper case.
char StatusLetterFromFlags(int32_t started, int32_t completed, int32_t passed) {
  if (started != 0) return 'i';
  if (completed != 0) return 'c';
  if (passed != 0) return 'p';
  return 'f';
}

}  // namespace

// Returned by reference: a write through it changes what every later objective call addresses.
std::array<int32_t, kMaxObjectives>& ObjectiveNumbers() {
  static std::array<int32_t, kMaxObjectives> numbers{};
  return numbers;
}

namespace objectives_test {
void ResetObjectiveNumbers() {
  ObjectiveNumbers().fill(0);
  Counts() = CountState{};
}
}  // namespace objectives_test

// A look-up that got no memory says nothing of whether the objective is there: counting
// it as absent would give every later objective the number of the one before it, and
// QVSetObj would then write one objective's results under another's id. Such a count
// fails as a whole (0) and leaves the numbers of the last complete count in place.
int32_t QVGetObjCount() {
  std::array<int32_t, kMaxObjectives> found{};
  int32_t count = 0;
  for (int32_t k = 0; k < kMaxObjectives; ++k) {
    const UniqueMem id(CmiGetValue(kObjectivesSection, NumberedKey(kIdFormat, k).c_str()));
    if (!id) return 0;
    if (MemLength(id.get()) == 0) continue;
    found[static_cast<size_t>(count)] = k;
    ++count;
  }
  std::copy_n(found.begin(), count, ObjectiveNumbers().begin());
  CountState& counts = Counts();
  counts.counted = true;
  counts.filled = std::max(counts.filled, count);
  return count;
}

MemHandle QVGetObjID(int32_t index) { return ObjectiveValue(index, kIdFormat); }

int32_t QVGetObjScore(int32_t index) {
  const UniqueMem score(ObjectiveValue(index, kScoreFormat));
  return ReadIntegerText(score.str());
}

MemHandle QVGetObjStatus(int32_t index) { return ObjectiveValue(index, kStatusFormat); }

bool QVIsObjCompleted(int32_t index) { return ObjectiveStatusHas(index, 'C'); }
bool QVIsObjStarted(int32_t index) { return ObjectiveStatusHas(index, 'I'); }
bool QVIsObjPassed(int32_t index) { return ObjectiveStatusHas(index, 'P'); }
bool QVIsObjFailed(int32_t index) { return ObjectiveStatusHas(index, 'F'); }

int32_t QVGetAttemptScore(int32_t attempt) {
  const UniqueMem score(AttemptValue(attempt, kAttemptScoreFormat));
  return ReadIntegerText(score.str());
}

MemHandle QVGetAttemptStatus(int32_t attempt) {
  return AttemptValue(attempt, kAttemptStatusFormat);
}

bool QVIsAttemptCompleted(int32_t attempt) { return AttemptStatusHas(attempt, 'C'); }
bool QVIsAttemptStarted(int32_t attempt) { return AttemptStatusHas(attempt, 'I'); }
bool QVIsAttemptPassed(int32_t attempt) { return AttemptStatusHas(attempt, 'P'); }
bool QVIsAttemptFailed(int32_t attempt) { return AttemptStatusHas(attempt, 'F'); }

int32_t QVGetMasteryScore() { return CmiGetInteger(kStudentDataSection, kMasteryScoreKey); }

void QVSetObj(int32_t index, const char* id, int32_t score, const char* status, int32_t started,
              int32_t completed, int32_t passed, int32_t /*failed*/) {
  const std::optional<int32_t> n = ObjectiveNumber(index);
  if (!n) return;
  const std::string status_key = NumberedKey(kStatusFormat, *n);
  OutputSetValue(kObjectivesSection, NumberedKey(kIdFormat, *n).c_str(), id);
  if (status != nullptr && status[0] != '\0') {
    OutputSetValue(kObjectivesSection, status_key.c_str(), status);
  } else {
    const UniqueMem current(CmiGetValue(kObjectivesSection, status_key.c_str()));
    const UniqueMem rewritten(
        current ? ComposeStatus(current.str(), StatusLetterFromFlags(started, completed, passed),
                                kStatusLetters)
                : nullptr);
    if (rewritten) {
      OutputSetValue(kObjectivesSection, status_key.c_str(), rewritten.str().c_str());
    } else {
      NoteWriteFailure();
    }
  }
  OutputSetValue(kObjectivesSection, NumberedKey(kScoreFormat, *n).c_str(),
                 FormatIntegerText(score).c_str());
}

}  // namespace qv
