/*
 * Builds the journal line of an interaction, with a matching header line, and hands both to the
 * store. The custom text is cut into pairs once; their names extend the header and their values
 * the record in the same order, so the columns line up. Course and student are not looked up here:
 * the record names the keys that hold them and carries a callback that finishes the line once both
 * texts are supplied.
 */
#include "lesson/interactions.h"

#include "lesson/lesson_data.h"
#include "store/cmi_store.h"

namespace qv {
namespace {

constexpr char kEvaluationSection[] = "Evaluation";
constexpr char kCourseIdKey[] = "Course_ID";
constexpr char kStudentIdKey[] = "Student_ID";
constexpr char kLineEnd[] = "\r\n";

bool IsCustomSeparator(char c) { return c == '=' || c == '\r' || c == '\n'; }

void AppendQuoted(std::string& line, std::string_view field) {
  line.push_back('"');
  line.append(field);
  line.push_back('"');
}

}  // namespace

std::vector<CustomPair> CustomPairs(std::string_view custom_data) {
  std::vector<std::string> tokens;
  size_t at = 0;
  // The skip in the loop would swallow a leading separator, so its empty token is added here:
  // "=a=b" gives "", "a", "b", hence the pair of "" and "a", with "b" dropped.
  if (!custom_data.empty() && IsCustomSeparator(custom_data[0])) tokens.emplace_back();
  while (tokens.size() < kMaxCustomTokens) {
    while (at < custom_data.size() && IsCustomSeparator(custom_data[at])) ++at;
    if (at >= custom_data.size()) break;
    const size_t begin = at;
    while (at < custom_data.size() && !IsCustomSeparator(custom_data[at])) ++at;
    tokens.emplace_back(custom_data.substr(begin, at - begin));
  }
  std::vector<CustomPair> pairs;
  // Testing i + 1 leaves out an unpaired last token and is also right for no tokens, where size()
  // - 1 would wrap.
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
  // The empty lesson id holds the third column; with the ten fields it fills the thirteen columns
  // of the fixed header, so custom values start under their names.
  line.append(",\"\"");
  for (const char* field : fields) {
    line.push_back(',');
    // A null field still gets its quotes, which keeps later columns in place.
    AppendQuoted(line, field == nullptr ? "" : field);
  }
  for (const CustomPair& pair : pairs) {
    line.push_back(',');
    AppendQuoted(line, pair.value);
  }
  line.append(kLineEnd);
  return line;
}

void AppendInteraction(const InteractionFields& fields, std::string_view custom_data) {
  std::vector<CustomPair> pairs = CustomPairs(custom_data);
  JournalRecord record{{kEvaluationSection, kCourseIdKey},
                       {kCoreSection, kStudentIdKey},
                       InteractionsHeaderLine(pairs),
                       nullptr};
  // The callback refers to `fields` and the local `pairs`, so it must not be run after this
  // function returns.
  record.line = [&fields, &pairs](std::string_view course, std::string_view student) {
    return InteractionRecordLine(course, student, fields, pairs);
  };
  StoreAppendRecord(record);
}

void QVAddInteraction(const InteractionFields& fields) { QVAddInteractionEx(fields, ""); }

void QVAddInteractionEx(const InteractionFields& fields, const char* custom_data) {
  AppendInteraction(fields, custom_data == nullptr ? "" : custom_data);
}

}  // namespace qv
