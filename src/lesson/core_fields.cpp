#include "lesson/core_fields.h"

#include <string>

#include "lesson/field_text.h"
#include "lesson/lesson_data.h"
#include "lesson/status_text.h"
#include "store/file_set.h"
#include "store/ini_text.h"
#include "store/session_state.h"

namespace qv {
namespace {

constexpr char kStudentIdKey[] = "Student_ID";
constexpr char kStudentNameKey[] = "Student_Name";
constexpr char kLocationKey[] = "Lesson_Location";
constexpr char kScoreKey[] = "Score";
constexpr char kTimeKey[] = "Time";
constexpr char kPathKey[] = "Path";
constexpr char kPrivateAreaSection[] = "Private_Area";
constexpr char kStudentDataSection[] = "Student_Data";
constexpr char kAttemptNumberKey[] = "Attempt_Number";
constexpr char kEvaluationSection[] = "Evaluation";
constexpr char kCourseIdKey[] = "Course_ID";
constexpr char kLessonDataSection[] = "Core_Lesson";
constexpr char kVendorDataSection[] = "Core_Vendor";
constexpr char kDemographicsSection[] = "student_demographics";

// Returns the section as one text, read straight from the parameter file in the Windows directory;
// null when even the path could not be made.
MemHandle InputSection(const char* section) {
  const UniqueMem param(WindowsPath(kParamFileName));
  if (!param) return nullptr;
  return ProfileGetSection(param.str().c_str(), section);
}

// Asks the input only: a letter that QVSetCompleted or its siblings wrote to the output file is
// not consulted here.
bool InputStatusHas(char letter) {
  const UniqueMem status(CmiGetValue(kCoreSection, kLessonStatusKey));
  return HasStatusLetter(status.str(), letter);
}

// The input's status with `flag` as its exit flag, written into the output file.
void SetExitFlag(char flag) {
  const UniqueMem status(CmiGetValue(kCoreSection, kLessonStatusKey));
  const UniqueMem rewritten(status ? ComposeStatus(status.str(), flag, kExitFlags) : nullptr);
  if (!rewritten) {
    NoteWriteFailure();
    return;
  }
  OutputSetValue(kCoreSection, kLessonStatusKey, rewritten.str().c_str());
}

}  // namespace

void SetLessonStatusLetter(char letter) {
  const UniqueMem file(CmiGetValue(kCoreSection, kOutputFileKey));
  if (!file) {
    NoteWriteFailure();
    return;
  }
  const std::string file_name = file.str();
  // Without the current status the exit flag written there would be lost.
  const UniqueMem current(ProfileGet(file_name.c_str(), kCoreSection, kLessonStatusKey));
  const UniqueMem rewritten(current ? ComposeStatus(current.str(), letter, kStatusLetters)
                                    : nullptr);
  if (!rewritten) {
    NoteWriteFailure();
    return;
  }
  ProfileSet(file_name.c_str(), kCoreSection, kLessonStatusKey, rewritten.str().c_str());
}

MemHandle QVGetUserID() { return CmiGetValue(kCoreSection, kStudentIdKey); }

MemHandle QVGetUserName() { return CmiGetValue(kCoreSection, kStudentNameKey); }

MemHandle QVGetLocation() { return CmiGetValue(kCoreSection, kLocationKey); }

MemHandle QVGetStatus() { return CmiGetValue(kCoreSection, kLessonStatusKey); }

int32_t QVGetScore() { return CmiGetInteger(kCoreSection, kScoreKey); }

int32_t QVGetAttempt() { return CmiGetInteger(kStudentDataSection, kAttemptNumberKey); }

MemHandle QVGetData() { return InputSection(kLessonDataSection); }

MemHandle QVGetConfig() { return InputSection(kVendorDataSection); }

MemHandle QVGetPath() {
  UniqueMem path(CmiGetValue(kPrivateAreaSection, kPathKey));
  // A path in the private area wins; an empty one falls back to the core section. The release
  // hands ownership to the caller, since the UniqueMem would otherwise free the handle on return.
  if (MemLength(path.get()) != 0) return path.release();
  return CmiGetValue(kCoreSection, kPathKey);
}

int32_t QVGetTime() {
  const UniqueMem time(CmiGetValue(kCoreSection, kTimeKey));
  return ReadTimeText(time.str());
}

bool QVIsCompleted() { return InputStatusHas('C'); }

bool QVIsStarted() { return InputStatusHas('I'); }

void QVSetLocation(const char* location) { OutputSetValue(kCoreSection, kLocationKey, location); }

void QVSetStatus(const char* status) { OutputSetValue(kCoreSection, kLessonStatusKey, status); }

void QVSetScore(int32_t score) {
  OutputSetValue(kCoreSection, kScoreKey, FormatIntegerText(score).c_str());
}

void QVSetData(const char* data) { OutputSetSection(kLessonDataSection, data); }

void QVSetTime(int32_t seconds) {
  OutputSetValue(kCoreSection, kTimeKey, FormatTimeText(seconds).c_str());
}

void QVSetCompleted() { SetLessonStatusLetter('C'); }

void QVSetStarted() { SetLessonStatusLetter('I'); }

void QVReadComplete() {
  const UniqueMem output(CmiGetValue(kCoreSection, kOutputFileKey));
  const UniqueMem interactions(CmiGetValue(kEvaluationSection, kInteractionsFileKey));
  // A look-up that failed for want of memory would forget a file for good once
  // PARAM.CMI is gone: keep everything as it is, so a later call can try again.
  if (!output || !interactions) return;
  // Both names are in hand before either is stored, so one is never updated without the other. An
  // empty name does not stop the call and is stored too.
  SetOutputFilePath(output.str().c_str());
  SetInteractionsFilePath(interactions.str().c_str());
  DeleteParamFile();
}

bool QVIsPassed() { return InputStatusHas('P'); }

bool QVIsFailed() { return InputStatusHas('F'); }

MemHandle QVGetCourseID() { return CmiGetValue(kEvaluationSection, kCourseIdKey); }

MemHandle QVGetCustomField(const char* table, const char* field) {
  return CmiGetValue(table, field);
}

MemHandle QVGetDemographics(const char* field) { return CmiGetValue(kDemographicsSection, field); }

void QVSetPassed() { SetLessonStatusLetter('P'); }

void QVSetFailed() { SetLessonStatusLetter('F'); }

void QVSetTimedOut() { SetExitFlag('T'); }

void QVSetLoggedOut() { SetExitFlag('L'); }

void QVSetCustomField(const char* table, const char* field, const char* data) {
  OutputSetValue(table, field, data);
}

}  // namespace qv
