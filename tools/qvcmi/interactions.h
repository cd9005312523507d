// The interaction records that PutInteractions carries: a header line naming the
// columns, then one comma-separated line per interaction.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::cmi {

// The standard columns, in the order of the AICC interactions file.
// clang-format off
inline constexpr std::array<std::string_view, 13> kInteractionColumns = {
    "course_id", "student_id", "lesson_id", "date", "time", "interaction_id", "objective_id",
    "type_interaction", "correct_response", "student_response", "result", "weighting", "latency"};
// clang-format on

struct InteractionRecord {
  // Values of kInteractionColumns, in that order; empty when the header lacks one.
  std::array<std::string, kInteractionColumns.size()> fields;
  // Further columns in record order: the header's name for the position (empty when
  // the record is longer than the header) and the value.
  std::vector<std::pair<std::string, std::string>> custom;
  // As the store keeps it: the attempt that sent the record, and whether it is the same
  // as one the attempt sent before (a request that was sent again brings its records
  // again).
  int attempt = 0;
  bool repeat = false;
};

// Splits one line into fields. A field in double quotes runs to the first quote
// that is followed by a comma or by the end of the line, so quotes and commas inside
// a value that nobody escaped come through; other fields run to the next comma.
// Fails on a quoted field that never closes.
std::optional<std::vector<std::string>> SplitInteractionLine(std::string_view line);

// Parses the whole text. The first non-blank line is the header: it must name at
// least one standard column (any letter case) and no empty column. Every record
// must reach the header's last standard column. Blank lines are skipped. Fails,
// with the reason in *error, on anything else.
std::optional<std::vector<InteractionRecord>> ParseInteractions(std::string_view text,
                                                                std::string* error);

// The same one record at a time, so that a long journal is never held parsed whole:
// each record goes to `take` as it is read (false from it stops the reading, and the
// result is false with *error left empty). False with the reason in *error when the
// text fails as ParseInteractions would, after the records before the fault.
bool ReadInteractions(std::string_view text, std::string* error,
                      const std::function<bool(InteractionRecord&&)>& take);

}  // namespace qv::cmi
