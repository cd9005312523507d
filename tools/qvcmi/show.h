// The readable listing of what the CMI holds for a student in a lesson, as
// "qvcmi show" prints it. Scripts and tests read it, so its form stays fixed. One
// "name: value" line each (the value left out when empty), in this order:
//
//   student, name, lesson, course, mastery_score, lesson_location, lesson_status,
//   score, time (the total time the lesson last reported)
//
// then five lists, each a "name: COUNT" line followed by one line per item indented
// by two blanks:
//
//   attempts: N        N: status="..." score="..." time="..." open|closed
//   lesson_data: N     the lines of the stored Core_Lesson
//   objectives: N      N: id="..." status="..." score="..."
//   comments: N        the comment lines as received
//   interactions: N    K: course_id="..." ... latency="..." then the custom columns
//                      as NAME="VALUE" (column_P for a column without a name)
//
// Control characters and backslashes are written as C escapes (\r \n \t \\ \xNN),
// and in quoted values a double quote as \".
#pragma once

#include <string>
#include <string_view>

#include "qvcmi/store.h"

namespace qv::cmi {

std::string ShowEscape(std::string_view text, bool quoted);

std::string FormatRecord(const CmiRecord& record);

}  // namespace qv::cmi
