// The single-valued AICC fields of a lesson: student, location, status, score, time,
// attempt, course, path, lesson and vendor data, demographics and custom tables.
// Getters read the AICC input; setters write into the output file. A text result is a
// handle for the caller (null: no text). The dispatcher starts the session before
// every one of them but QVSetCustomField.
#pragma once

#include <cstdint>

#include "store/mem_handle.h"

namespace qv {

// Reads the output file's status and writes it back with its status letter replaced
// by `letter`; an exit flag written there stays. The body of QVSetCompleted,
// QVSetStarted, QVSetPassed and QVSetFailed.
void SetLessonStatusLetter(char letter);

// Script functions 1 to 23.
MemHandle QVGetUserID();
MemHandle QVGetUserName();
MemHandle QVGetLocation();
MemHandle QVGetStatus();
int32_t QVGetScore();
int32_t QVGetAttempt();
MemHandle QVGetData();
MemHandle QVGetConfig();
MemHandle QVGetPath();
int32_t QVGetTime();
bool QVIsCompleted();
bool QVIsStarted();
void QVSetLocation(const char* location);
void QVSetStatus(const char* status);
void QVSetScore(int32_t score);
void QVSetData(const char* data);
void QVSetTime(int32_t seconds);
void QVSetCompleted();
void QVSetStarted();
// Remembers the output and interactions file names, then deletes PARAM.CMI, so that
// writes still find both files once the input is gone.
void QVReadComplete();
bool QVIsPassed();
bool QVIsFailed();
MemHandle QVGetCourseID();

// Script functions 39 to 44 and 49.
MemHandle QVGetCustomField(const char* table, const char* field);
MemHandle QVGetDemographics(const char* field);
void QVSetPassed();
void QVSetFailed();
// The input's status with the exit flag T (L) in place of any other exit flag.
void QVSetTimedOut();
void QVSetLoggedOut();
// Does not start the session: before the first other function it writes by the rules
// of Lan mode.
void QVSetCustomField(const char* table, const char* field, const char* data);

}  // namespace qv
