/*
 * Turns a loaded CmiRecord into one string of listing text, without touching the store.
 * FormatRecord walks the record from top to bottom and appends to a single output string through
 * small helpers: Line for a single value, Count for the head of a list, Field for a quoted value
 * within an item. Stored text passes through ShowEscape on its way out, so that a control
 * character in it does not upset the line structure that readers rely on.
 */
#include "qvcmi/show.h"

#include <cstdio>

#include "common/text.h"
#include "qvcmi/aicc_values.h"
#include "qvcmi/ini.h"

namespace qv::cmi {
namespace {

// Escapes with quoted = true, so that a double quote inside the value cannot be taken for its end.
std::string Quoted(std::string_view text) { return '"' + ShowEscape(text, true) + '"'; }

// An empty value gives "name:" without a blank after it, so an absent optional and an empty text
// look the same here.
void Line(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ':';
  if (!value.empty()) {
    out += ' ';
    out += ShowEscape(value, false);
  }
  out += '\n';
}

void Count(std::string& out, std::string_view name, size_t count) {
  out += name;
  out += ": ";
  out += std::to_string(count);
  out += '\n';
}

// The name is written as it is: a caller whose name comes from stored data escapes it first.
void Field(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += '=';
  out += Quoted(value);
}

}  // namespace

std::string ShowEscape(std::string_view text, bool quoted) {
  std::string out;
  out.reserve(text.size());
  tooltext::AppendEscaped(
      out, text, quoted, [](unsigned char byte) { return byte == 0x7F; },
      [](std::string& o, unsigned char byte) { tooltext::AppendCode(o, "\\x%02X", byte); });
  return out;
}

std::string FormatRecord(const CmiRecord& record) {
  std::string out;
  Line(out, "student", record.student.id);
  Line(out, "name", record.student.name);
  Line(out, "lesson", record.lesson.id);
  Line(out, "course", record.lesson.course);
  // An absent score gives "mastery_score:", a score of 0 gives "mastery_score: 0".
  Line(out, "mastery_score",
       record.lesson.mastery_score ? std::to_string(*record.lesson.mastery_score) : "");
  Line(out, "lesson_location", record.lesson_location.value_or(""));
  Line(out, "lesson_status", record.lesson_status.value_or(""));
  Line(out, "score", record.score.value_or(""));
  Line(out, "time", record.total_time ? FormatAiccTime(*record.total_time) : "");

  Count(out, "attempts", record.attempts.size());
  for (const AttemptResult& attempt : record.attempts) {
    out += "  " + std::to_string(attempt.attempt) + ':';
    Field(out, "status", attempt.lesson_status.value_or(""));
    Field(out, "score", attempt.score.value_or(""));
    Field(out, "time", attempt.time ? FormatAiccTime(*attempt.time) : "");
    out += attempt.open ? " open\n" : " closed\n";
  }

  // The views point into record.core_lesson; without lesson data the list stays empty and the
  // count is 0.
  std::vector<std::string_view> lesson_data;
  if (record.core_lesson) lesson_data = SplitCrLf(*record.core_lesson);
  Count(out, "lesson_data", lesson_data.size());
  for (std::string_view line : lesson_data) out += "  " + ShowEscape(line, false) + '\n';

  Count(out, "objectives", record.objectives.size());
  for (const StoredObjective& objective : record.objectives) {
    out += "  " + std::to_string(objective.number) + ':';
    Field(out, "id", objective.id.value_or(""));
    Field(out, "status", objective.status.value_or(""));
    Field(out, "score", objective.score.value_or(""));
    out += '\n';
  }

  Count(out, "comments", record.comments.size());
  for (const std::string& comment : record.comments) {
    out += "  " + ShowEscape(comment, false) + '\n';
  }

  Count(out, "interactions", record.interactions.size());
  for (size_t i = 0; i < record.interactions.size(); ++i) {
    const InteractionRecord& interaction = record.interactions[i];
    // Numbers count from 1 within this listing; they are not the stored sequence numbers.
    out += "  " + std::to_string(i + 1) + ':';
    for (size_t column = 0; column < kInteractionColumns.size(); ++column) {
      Field(out, kInteractionColumns[column], interaction.fields[column]);
    }
    for (size_t column = 0; column < interaction.custom.size(); ++column) {
      const auto& [name, value] = interaction.custom[column];
      // The number goes on from the fixed columns: after 13 of them, a first custom column without
      // a name is column_14.
      std::string shown = name.empty()
                              ? "column_" + std::to_string(kInteractionColumns.size() + column + 1)
                              : ShowEscape(name, false);
      Field(out, shown, value);
    }
    out += '\n';
  }
  return out;
}

}  // namespace qv::cmi
