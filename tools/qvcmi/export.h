// What the CMI holds for a student in a lesson, in forms for scripts and
// spreadsheets: the interactions as CSV (also the download of the results pages) and
// the whole record as JSON ("qvcmi export").
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvcmi/store.h"

namespace qv::cmi {

// The interactions as a table: the first row names the columns, "attempt" (the attempt
// that sent the record) and "repeat" ("repeat" for a record that is the same as one its
// attempt sent before, brought again by a request that was sent again), the standard
// ones, then every further column that the records carry, by name in the order first seen
// ("column_P" for a column without a name at position P, as "qvcmi show" calls it);
// then one row per interaction in the order received, empty where a record has no
// such column.
std::vector<std::vector<std::string>> InteractionTable(const CmiRecord& record);

// One CSV field appended to *out: the stored bytes in UTF-8 (read as the code page of
// readable.h), in double quotes, a quote doubled. A value that a spreadsheet would take
// for a formula (one that begins with '=', '+', '-', '@', a tab or a CR) gets a single
// quote before it, so that the spreadsheet shows it as text and runs nothing.
void AppendCsvField(std::string& out, std::string_view value);
// The fields as one CSV line, ending CR LF.
void AppendCsvLine(std::string& out, const std::vector<std::string>& fields);

// The interactions as CSV, the rows of InteractionTable, each line by AppendCsvLine.
std::string InteractionsCsv(const CmiRecord& record);

// The interactions CSV of a student in a lesson, read from the database a chunk at a
// time in one snapshot: the text of InteractionsCsv of the whole record, while only
// kCsvChunkRecords records and the column names are held at once.
inline constexpr size_t kCsvChunkRecords = 1000;
class InteractionsCsvStream {
 public:
  InteractionsCsvStream(std::shared_ptr<Store> store, std::string student_id,
                        std::string lesson_id);
  ~InteractionsCsvStream();
  InteractionsCsvStream(const InteractionsCsvStream&) = delete;
  InteractionsCsvStream& operator=(const InteractionsCsvStream&) = delete;

  // Appends the next part to *chunk; false once everything was given, or when the
  // database failed (failed() then says so).
  bool Next(std::string* chunk);
  bool failed() const { return failed_; }

 private:
  bool Start(std::string* chunk);
  std::shared_ptr<Store> store_;
  std::string student_id_;
  std::string lesson_id_;
  bool started_ = false;
  bool reading_ = false;
  bool failed_ = false;
  int64_t after_ = 0;
  // Each custom column name, and the column of each occurrence of it in a record.
  std::map<std::string, std::vector<size_t>> columns_of_name_;
  size_t columns_ = 0;
};

// A JSON string: control characters, quotes and backslashes escaped, bytes 0x80 to
// 0xFF as the \uXXXX of their character in the code page of readable.h ("\x80" is
// \u20AC), so that the output is ASCII whatever the lesson sent.
std::string JsonString(std::string_view text);

// The record as one JSON object on one line (with a final line feed):
//   student {id, name}, lesson {id, course, mastery_score}, lesson_location,
//   lesson_status, score, time, attempts [{attempt, open, status, score, time, state,
//   first_access, last_access (UTC), exit, failed_exchanges}],
//   lesson_data [lines] (the latest), objectives [{attempt, number, id, status, score}]
//   (as each attempt reported them), comments [{attempt, text}],
//   interactions [{attempt, repeat, the standard columns..., custom [{name, value}]}]
// Every value as stored: the JSON is exact, with nothing of AppendCsvField's quote.
// Absent values are null; times are "HH:MM:SS".
std::string RecordJson(const CmiRecord& record);

// "qvcmi export STUDENT LESSON --format csv|json" on the database at db_path.
// Returns the exit status.
// "qvcmi export STUDENT LESSON --log [--attempt N] --format csv|json": the exchange
// log of every attempt (or of one), written as it is read. CSV: a header line, then
// attempt, time (UTC), duration_ms, command, error, error_text, note, request, reply
// per exchange; JSON: {"student", "lesson", "exchanges": [{the same members}]}.
int ExportExchanges(const std::string& db_path, const std::string& student_id,
                    const std::string& lesson_id, std::optional<int> attempt,
                    std::string_view format, std::ostream& out, std::ostream& err);

int ExportRecord(const std::string& db_path, const std::string& student_id,
                 const std::string& lesson_id, std::string_view format, std::ostream& out,
                 std::ostream& err);

}  // namespace qv::cmi
