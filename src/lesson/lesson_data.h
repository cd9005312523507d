// The reads and writes that every lesson-data function shares: an input value read as
// an integer, and a value or a whole section written into the output file, which is
// looked up afresh (CmiGetValue "Core" "Output_file") at every write.
#pragma once

#include <cstdint>

#include "store/file_set.h"

namespace qv {

inline constexpr char kCoreSection[] = "Core";
inline constexpr char kLessonStatusKey[] = "Lesson_Status";

// The input value read as a decimal integer; 0 when there is none.
int32_t CmiGetInteger(const char* section, const char* key);

// Sets `key` of `section` in the output file to `text`. An empty output file name is
// passed on (the store then writes nothing); a failed look-up writes nothing.
void OutputSetValue(const char* section, const char* key, const char* text);
// Replaces the whole text of `section` of the output file; lines of `text` may be
// separated by CR or CR LF.
void OutputSetSection(const char* section, const char* text);

}  // namespace qv
