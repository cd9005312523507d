#include "lesson/interactions.h"

#include <iterator>

#include "lesson/lesson_data.h"
#include "platform/platform.h"
#include "store/file_set.h"
#include "store/mem_handle.h"
#include "store/session_state.h"

namespace qv {
namespace {

constexpr char kEvaluationSection[] = "Evaluation";
constexpr char kCourseIdKey[] = "Course_ID";
constexpr char kStudentIdKey[] = "Student_ID";
constexpr char kInteractionsFileKey[] = "Interactions_File";
constexpr char kLineEnd[] = "\r\n";

bool IsCustomSeparator(char c) { return c == '=' || c == '\r' || c == '\n'; }

void AppendQuoted(std::string& line, std::string_view field) {
  line.push_back('"');
  line.append(field);
  line.push_back('"');
}

// Course and student of the record, looked up at each call; false when memory failed.
bool LookUpCourseAndStudent(std::string& course, std::string& student) {
  const UniqueMem course_value(CmiGetValue(kEvaluationSection, kCourseIdKey));
  if (!course_value) return false;
  const UniqueMem student_value(CmiGetValue(kCoreSection, kStudentIdKey));
  if (!student_value) return false;
  course = course_value.str();
  student = student_value.str();
  return true;
}

}  // namespace

std::vector<CustomPair> CustomPairs(std::string_view custom_data) {
  std::vector<std::string> tokens;
  size_t at = 0;
  if (!custom_data.empty() && IsCustomSeparator(custom_data[0])) tokens.emplace_back();
  while (tokens.size() < kMaxCustomTokens) {
    while (at < custom_data.size() && IsCustomSeparator(custom_data[at])) ++at;
    if (at >= custom_data.size()) break;
    const size_t begin = at;
    while (at < custom_data.size() && !IsCustomSeparator(custom_data[at])) ++at;
    tokens.emplace_back(custom_data.substr(begin, at - begin));
  }
  std::vector<CustomPair> pairs;
  for (size_t i = 0; i + 1 < tokens.size(); i += 2) {
    pairs.push_back({std::move(tokens[i]), std::move(tokens[i + 1])});
  }
  return pairs;
}

std::string InteractionsHeaderLine(const std::vector<CustomPair>& pairs) {
  std::string line = kInteractionsHeader;
  for (const CustomPair& pair : pairs) {
    line.push_back(',');
    AppendQuoted(line, pair.name);
  }
  line.append(kLineEnd);
  return line;
}

std::string InteractionRecordLine(std::string_view course, std::string_view student,
                                  const InteractionFields& fields,
                                  const std::vector<CustomPair>& pairs) {
  std::string line;
  AppendQuoted(line, course);
  line.push_back(',');
  AppendQuoted(line, student);
  line.append(",\"\"");
  for (const char* field : fields) {
    line.push_back(',');
    AppendQuoted(line, field == nullptr ? "" : field);
  }
  for (const CustomPair& pair : pairs) {
    line.push_back(',');
    AppendQuoted(line, pair.value);
  }
  line.append(kLineEnd);
  return line;
}

void AppendInteractionWeb(const InteractionFields& fields, std::string_view custom_data) {
  const std::vector<CustomPair> pairs = CustomPairs(custom_data);
  std::string course;
  std::string student;
  if (!LookUpCourseAndStudent(course, student)) {
    NoteWriteFailure();
    return;
  }
  MemHandle& slot = Session().interactions_document;
  std::string addition = slot == nullptr ? InteractionsHeaderLine(pairs) : std::string();
  addition.append(InteractionRecordLine(course, student, fields, pairs));

  if (slot == nullptr) {
    slot = MemFromText(addition);
    if (slot == nullptr) NoteWriteFailure();
    return;
  }
  // The document's length is known from the last append, so a record costs the same
  // however long the journal has grown.
  if (!MemAppend(slot, addition)) NoteWriteFailure();
}

void AppendInteractionLan(const InteractionFields& fields, std::string_view custom_data) {
  // The journal's name, course and student come from one reading of the input file.
  const ProfileKey keys[] = {{kEvaluationSection, kInteractionsFileKey},
                             {kEvaluationSection, kCourseIdKey},
                             {kCoreSection, kStudentIdKey}};
  UniqueMem values[std::size(keys)];
  CmiGetValues(keys, std::size(keys), values);
  const UniqueMem& file = values[0];
  if (!file) {
    NoteWriteFailure();
    return;
  }
  // An input that names no journal keeps no records: that is the input's choice.
  if (MemLength(file.get()) == 0) return;
  // A bare name lies in the Windows directory, beside an output file of a bare name.
  const std::string path = LanFilePath(file.str().c_str());
  if (path.empty()) {
    NoteWriteFailure();
    return;
  }
  const std::vector<CustomPair> pairs = CustomPairs(custom_data);
  if (!values[1] || !values[2]) {
    NoteWriteFailure();
    return;
  }
  const std::string record = InteractionRecordLine(values[1].str(), values[2].str(), fields, pairs);
  // The journal is created, with its header, only when it is not there; an existing
  // journal is only ever appended to, so earlier records are never lost.
  bool written = false;
  if (platform::FileExists(path.c_str())) {
    written = platform::FileAppend(path.c_str(), record);
  } else if (platform::FileCreate(path.c_str(), InteractionsHeaderLine(pairs) + record)) {
    written = true;
  } else if (platform::FileExists(path.c_str())) {
    // Made by someone else meanwhile: FileCreate never empties a file that exists.
    written = platform::FileAppend(path.c_str(), record);
  }
  if (!written) NoteWriteFailure();
}

void QVAddInteraction(const InteractionFields& fields) { QVAddInteractionEx(fields, ""); }

void QVAddInteractionEx(const InteractionFields& fields, const char* custom_data) {
  const std::string_view custom = custom_data == nullptr ? "" : custom_data;
  if (Session().mode == SessionMode::kWeb) {
    AppendInteractionWeb(fields, custom);
  } else {
    AppendInteractionLan(fields, custom);
  }
}

}  // namespace qv
