/*
 * Turns a student's stored results in a lesson into CSV or JSON text. Text values pass through
 * AppendCsvField or JsonString, which do the quoting and code page conversion. A CSV row of
 * interactions has the attempt and repeat cells, then the fixed columns, then custom columns
 * gathered from all the records; InteractionTable lays this out from a loaded record, while
 * InteractionsCsvStream reads the store twice, once for the column names and once for the rows in
 * chunks. ExportRecord and ExportExchanges open the database, look up the student and lesson,
 * write to the given stream and return an exit status.
 */
#include "qvcmi/export.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>

#include "common/text.h"
#include "qvcmi/aicc_values.h"
#include "qvcmi/cli.h"
#include "qvcmi/ini.h"
#include "qvcmi/readable.h"

namespace qv::cmi {
namespace {

constexpr char kCsvLineEnd[] = "\r\n";

// A nameless column is numbered by its place in its own record, counted from 1 after the fixed
// columns: with 9 fixed columns, index 0 would give column_10. InteractionsCsvStream::Start
// repeats this formula, and the two must agree or Next will not find the column.
std::string CustomColumnName(const InteractionRecord& interaction, size_t index) {
  const std::string& name = interaction.custom[index].first;
  if (!name.empty()) return name;
  return "column_" + std::to_string(kInteractionColumns.size() + index + 1);
}

void CsvLine(std::string& out, const std::vector<std::string>& fields) {
  AppendCsvLine(out, fields);
}

std::string JsonOptional(const std::optional<std::string>& text) {
  return text ? JsonString(*text) : "null";
}

std::string JsonTime(const std::optional<int64_t>& seconds) {
  return seconds ? JsonString(FormatAiccTime(*seconds)) : "null";
}

// Writes `"name":value` with a comma before every member but the first.
class JsonObject {
 public:
  // The braces follow the object's lifetime: the destructor writes the closing one. A nested
  // JsonObject must therefore be destroyed before its parent gets another member, which is why the
  // callers open inner scopes.
  explicit JsonObject(std::string& out) : out_(out) { out_ += '{'; }
  ~JsonObject() { out_ += '}'; }
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;

  // Returns the output string itself, so the caller must append exactly one value before asking
  // for the next member.
  std::string& Member(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += JsonString(name);
    out_ += ':';
    return out_;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// `write` appends one item to the same string and must leave commas to this loop. An empty list
// gives [].
template <typename Items, typename Write>
void JsonArray(std::string& out, const Items& items, Write write) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    write(out, item);
  }
  out += ']';
}

}  // namespace

// Every field is quoted, so commas and line breaks inside it need no further care. The value =1+2
// comes out as "'=1+2", and a negative number such as -5 gets the apostrophe too.
void AppendCsvField(std::string& out, std::string_view value) {
  out += '"';
  // The first characters by which spreadsheets recognise a formula; a tab or a CR
  // first can hide one from the eye of the reader.
  if (!value.empty() &&
      std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos) {
    out += '\'';
  }
  for (char c : CodePageToUtf8(value)) {
    // Doubling quotes after the conversion is sound, since no byte of a multi-byte UTF-8 character
    // equals a quote.
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendCsvLine(std::string& out, const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    AppendCsvField(out, fields[i]);
  }
  out += kCsvLineEnd;
}

namespace {

// The columns of the store's own before those of the records.
constexpr std::string_view kAttemptColumn = "attempt";
constexpr std::string_view kRepeatColumn = "repeat";
// Must equal the number of cells LeadingCells returns and of headings put before the fixed
// columns; it shifts every custom column index when a row is filled.
constexpr size_t kLeadingColumns = 2;

// A row's first cells: the attempt, and "repeat" for a record the attempt sent before.
std::vector<std::string> LeadingCells(const InteractionRecord& interaction) {
  return {std::to_string(interaction.attempt), interaction.repeat ? "repeat" : ""};
}

}  // namespace

// The first pass over the records collects the custom columns in order of first appearance and
// notes where each value belongs; the second builds rows of equal width. Records with custom names
// (a, b) and then (b, a, a) give the extra columns a, b, a, and the second record's values go to
// the second, first and third of them.
std::vector<std::vector<std::string>> InteractionTable(const CmiRecord& record) {
  std::vector<std::string> columns(kInteractionColumns.begin(), kInteractionColumns.end());
  // Where each record's custom columns go.
  std::vector<std::vector<size_t>> places;
  for (const InteractionRecord& interaction : record.interactions) {
    std::vector<size_t>& place = places.emplace_back();
    for (size_t i = 0; i < interaction.custom.size(); ++i) {
      std::string name = CustomColumnName(interaction, i);
      // A name that a record carries twice takes a second column of that name.
      size_t earlier = 0;
      for (size_t j = 0; j < i; ++j) earlier += CustomColumnName(interaction, j) == name;
      // The search starts after the fixed columns, so a custom column named like a fixed one still
      // gets a column of its own.
      size_t c = kInteractionColumns.size();
      for (size_t seen = 0; c < columns.size(); ++c) {
        // `seen` goes up only on a matching name, so the loop stops at the match that has exactly
        // `earlier` matches before it.
        if (columns[c] == name && seen++ == earlier) break;
      }
      // At most one column is missing at this point, because the record's earlier uses of the name
      // have already been given theirs.
      if (c == columns.size()) columns.push_back(std::move(name));
      place.push_back(c);
    }
  }
  std::vector<std::vector<std::string>> table;
  // This reference is good only until the next emplace_back on the table, which may move the rows;
  // the heading is therefore finished before the row loop starts.
  std::vector<std::string>& heading = table.emplace_back();
  heading = {std::string(kAttemptColumn), std::string(kRepeatColumn)};
  heading.insert(heading.end(), columns.begin(), columns.end());
  for (size_t r = 0; r < record.interactions.size(); ++r) {
    const InteractionRecord& interaction = record.interactions[r];
    std::vector<std::string>& row = table.emplace_back(LeadingCells(interaction));
    row.insert(row.end(), interaction.fields.begin(), interaction.fields.end());
    // Pads the row with empty cells for custom columns this record lacks, and must come before the
    // indexed writes below.
    row.resize(kLeadingColumns + columns.size());
    for (size_t i = 0; i < interaction.custom.size(); ++i) {
      row[kLeadingColumns + places[r][i]] = interaction.custom[i].second;
    }
  }
  return table;
}

// Shares ownership of the store, so the store outlives the stream. Reading starts with the first
// call of Next, not here.
InteractionsCsvStream::InteractionsCsvStream(std::shared_ptr<Store> store, std::string student_id,
                                             std::string lesson_id)
    : store_(std::move(store)),
      student_id_(std::move(student_id)),
      lesson_id_(std::move(lesson_id)) {}

InteractionsCsvStream::~InteractionsCsvStream() {
  // Only a BeginRead that succeeded is paired with EndRead.
  if (reading_) store_->EndRead();
}

// Opens a read that lasts until the destructor, covering both the name pass and the later chunks,
// then appends the header line to the chunk.
bool InteractionsCsvStream::Start(std::string* chunk) {
  started_ = true;
  if (store_->BeginRead() != StoreStatus::kOk) {
    failed_ = true;
    return false;
  }
  // Set before the name pass, so that the destructor ends the read even when that pass fails.
  reading_ = true;
  // The header needs every custom column first: a pass over their names alone.
  std::vector<std::string> names;
  int64_t record = -1;
  std::map<std::string, size_t> seen_in_record;
  StoreStatus status = store_->ForEachCustomColumn(
      student_id_, lesson_id_, [&](int64_t seq, int64_t position, std::string_view name) {
        // The counts belong to one record and are cleared when seq changes, so this relies on a
        // record's columns arriving together.
        if (seq != record) {
          record = seq;
          seen_in_record.clear();
        }
        std::string column =
            name.empty() ? "column_" + std::to_string(kInteractionColumns.size() + position + 1)
                         : std::string(name);
        std::vector<size_t>& places = columns_of_name_[column];
        // True when this record uses the name more often than the columns known for it allow. If
        // one record has the name a twice, it gets two columns; a later record with a single a
        // compares 0 with 2 and adds none.
        if (seen_in_record[column]++ == places.size()) {
          // Indexes count from the first fixed column, without the leading cells, and use
          // names.size() before the push.
          places.push_back(kInteractionColumns.size() + names.size());
          names.push_back(std::move(column));
        }
      });
  if (status != StoreStatus::kOk) {
    failed_ = true;
    return false;
  }
  std::vector<std::string> header = {std::string(kAttemptColumn), std::string(kRepeatColumn)};
  header.insert(header.end(), kInteractionColumns.begin(), kInteractionColumns.end());
  header.insert(header.end(), names.begin(), names.end());
  // Unlike the indexes in columns_of_name_, this width includes the leading cells.
  columns_ = header.size();
  CsvLine(*chunk, header);
  return true;
}

// The first call yields the header alone, so a lesson without interactions still exports one line;
// later calls yield up to kCsvChunkRecords rows each. Text is appended to the chunk, which the
// caller must clear. False means either the end or a failure, and failed() tells which.
bool InteractionsCsvStream::Next(std::string* chunk) {
  if (failed_) return false;
  if (!started_) return Start(chunk);
  std::vector<InteractionRecord> records;
  // after_ carries the reading position from one call to the next.
  if (store_->LoadInteractionsAfter(student_id_, lesson_id_, &after_, kCsvChunkRecords, &records) !=
      StoreStatus::kOk) {
    failed_ = true;
    return false;
  }
  if (records.empty()) return false;
  for (const InteractionRecord& interaction : records) {
    std::vector<std::string> row = LeadingCells(interaction);
    row.insert(row.end(), interaction.fields.begin(), interaction.fields.end());
    row.resize(columns_);
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < interaction.custom.size(); ++i) {
      const std::string name = CustomColumnName(interaction, i);
      const std::vector<size_t>& places = columns_of_name_[name];
      const size_t k = seen[name]++;
      // A use of the name beyond the columns the header has is left out, rather than written
      // outside the row.
      if (k < places.size()) row[kLeadingColumns + places[k]] = interaction.custom[i].second;
    }
    CsvLine(*chunk, row);
  }
  return true;
}

std::string InteractionsCsv(const CmiRecord& record) {
  std::string out;
  for (const std::vector<std::string>& row : InteractionTable(record)) CsvLine(out, row);
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  tooltext::AppendEscaped(
      out, text, true, [](unsigned char byte) { return byte >= 0x80; },
      [](std::string& o, unsigned char byte) {
        tooltext::AppendCode(o, "\\u%04X", static_cast<unsigned>(CodePageChar(byte)));
      });
  out += '"';
  return out;
}

// Builds the whole document in memory. The scopes matter: student and lesson close before the next
// member of top, and top closes before the final newline.
std::string RecordJson(const CmiRecord& record) {
  std::string out;
  {
    JsonObject top(out);
    {
      JsonObject student(top.Member("student"));
      student.Member("id") += JsonString(record.student.id);
      student.Member("name") += JsonString(record.student.name);
    }
    {
      JsonObject lesson(top.Member("lesson"));
      lesson.Member("id") += JsonString(record.lesson.id);
      lesson.Member("course") += JsonString(record.lesson.course);
      // The mastery score is written as a bare number or null, whereas the lesson's score below is
      // stored as text and so becomes a JSON string.
      lesson.Member("mastery_score") +=
          record.lesson.mastery_score ? std::to_string(*record.lesson.mastery_score) : "null";
    }
    top.Member("lesson_location") += JsonOptional(record.lesson_location);
    top.Member("lesson_status") += JsonOptional(record.lesson_status);
    top.Member("score") += JsonOptional(record.score);
    top.Member("time") += JsonTime(record.total_time);
    JsonArray(top.Member("attempts"), record.attempts,
              [](std::string& o, const AttemptResult& attempt) {
                JsonObject item(o);
                item.Member("attempt") += std::to_string(attempt.attempt);
                item.Member("open") += attempt.open ? "true" : "false";
                item.Member("status") += JsonOptional(attempt.lesson_status);
                item.Member("score") += JsonOptional(attempt.score);
                item.Member("time") += JsonTime(attempt.time);
                item.Member("state") += JsonString(AttemptStateText(attempt));
                item.Member("first_access") +=
                    attempt.first_access ? JsonString(UtcTimeText(*attempt.first_access)) : "null";
                item.Member("last_access") +=
                    attempt.last_access ? JsonString(UtcTimeText(*attempt.last_access)) : "null";
                item.Member("exit") += JsonOptional(attempt.lesson_exit);
                item.Member("failed_exchanges") += std::to_string(attempt.failed_exchanges);
              });
    // The views point into record.core_lesson, which outlives them here. Without that text the
    // member is an empty array.
    std::vector<std::string_view> lesson_data;
    if (record.core_lesson) lesson_data = SplitCrLf(*record.core_lesson);
    JsonArray(top.Member("lesson_data"), lesson_data,
              [](std::string& o, std::string_view line) { o += JsonString(line); });
    JsonArray(top.Member("objectives"), record.attempt_objectives,
              [](std::string& o, const StoredObjective& objective) {
                JsonObject item(o);
                item.Member("attempt") += std::to_string(objective.attempt);
                item.Member("number") += std::to_string(objective.number);
                item.Member("id") += JsonOptional(objective.id);
                item.Member("status") += JsonOptional(objective.status);
                item.Member("score") += JsonOptional(objective.score);
              });
    // Comment texts and their attempts sit in two parallel vectors, so the array runs over indexes
    // to reach both.
    std::vector<size_t> comment_numbers(record.comments.size());
    for (size_t i = 0; i < comment_numbers.size(); ++i) comment_numbers[i] = i;
    JsonArray(top.Member("comments"), comment_numbers, [&record](std::string& o, size_t i) {
      JsonObject item(o);
      // A comment with no recorded attempt is given attempt 0.
      item.Member("attempt") +=
          std::to_string(i < record.comment_attempts.size() ? record.comment_attempts[i] : 0);
      item.Member("text") += JsonString(record.comments[i]);
    });
    JsonArray(top.Member("interactions"), record.interactions,
              [](std::string& o, const InteractionRecord& interaction) {
                JsonObject item(o);
                item.Member("attempt") += std::to_string(interaction.attempt);
                item.Member("repeat") += interaction.repeat ? "true" : "false";
                for (size_t c = 0; c < kInteractionColumns.size(); ++c) {
                  // Relies on the fields being in the order of kInteractionColumns.
                  item.Member(kInteractionColumns[c]) += JsonString(interaction.fields[c]);
                }
                // An array of name and value pairs, not members of the item, because custom names
                // may be empty or repeated. An empty name stays empty here, unlike in the CSV.
                JsonArray(item.Member("custom"), interaction.custom,
                          [](std::string& oo, const std::pair<std::string, std::string>& pair) {
                            JsonObject column(oo);
                            column.Member("name") += JsonString(pair.first);
                            column.Member("value") += JsonString(pair.second);
                          });
              });
  }
  out += '\n';
  return out;
}

namespace {

// Returns null with *status set on failure and leaves *status alone on success. The format is
// checked first, so a wrong one is a usage error even when the database cannot be opened.
std::unique_ptr<Store> OpenForExport(const std::string& db_path, std::string_view format,
                                     std::ostream& err, int* status) {
  if (format != "csv" && format != "json") {
    err << "qvcmi: --format takes csv or json\n";
    *status = kExitUsage;
    return nullptr;
  }
  // Exports only read: the database is opened read-only, never created or upgraded.
  std::string error;
  std::unique_ptr<Store> store = Store::Open(db_path, Store::OpenMode::kReadOnly, &error);
  if (store == nullptr) {
    err << "qvcmi: " << error << '\n';
    *status = kExitFailure;
  }
  return store;
}

// Reports why a lookup or load failed; the exit status is the same in either case.
int LoadFailure(StoreStatus status, Store& store, const std::string& db_path,
                const std::string& student_id, const std::string& lesson_id, std::ostream& err) {
  if (status == StoreStatus::kNotFound) {
    ReportNotFound(store, db_path, student_id, lesson_id, err);
  } else {
    err << "qvcmi: database error: " << store.last_error() << '\n';
  }
  return kExitFailure;
}

}  // namespace

// Writes each exchange as the store hands it over instead of collecting them all. A failure midway
// leaves what was already written, with the JSON unclosed.
int ExportExchanges(const std::string& db_path, const std::string& student_id,
                    const std::string& lesson_id, std::optional<int> attempt,
                    std::string_view format, std::ostream& out, std::ostream& err) {
  int exit_status = kExitOk;
  std::unique_ptr<Store> store = OpenForExport(db_path, format, err, &exit_status);
  if (store == nullptr) return exit_status;
  Student student;
  Lesson lesson;
  // Looking both up first tells an unknown student or lesson from a known pair without exchanges,
  // which gives just the CSV header or an empty JSON array.
  StoreStatus status = store->FindStudent(student_id, &student);
  if (status == StoreStatus::kOk) status = store->FindLesson(lesson_id, &lesson);
  if (status != StoreStatus::kOk)
    return LoadFailure(status, *store, db_path, student_id, lesson_id, err);
  const bool csv = format == "csv";
  // The opening text waits here and goes out with the first exchange, or after the loop if there
  // is none.
  std::string chunk;
  if (csv) {
    CsvLine(chunk, {"attempt", "time", "duration_ms", "command", "error", "error_text", "note",
                    "request", "reply"});
  } else {
    chunk = "{\"student\":" + JsonString(student.id) + ",\"lesson\":" + JsonString(lesson.id) +
            ",\"exchanges\":[";
  }
  bool first = true;
  status = store->ForEachExchange(student_id, lesson_id, attempt, [&](const ExchangeEntry& e) {
    if (csv) {
      CsvLine(chunk,
              {std::to_string(e.attempt), UtcTimeText(e.at_ms), std::to_string(e.duration_ms),
               e.command, std::to_string(e.error), e.error_text, e.note, e.request, e.reply});
    } else {
      if (!first) chunk += ',';
      // Its destructor adds the closing brace at the end of this block, before the chunk is
      // written out below.
      JsonObject item(chunk);
      item.Member("attempt") += std::to_string(e.attempt);
      item.Member("time") += JsonString(UtcTimeText(e.at_ms));
      item.Member("duration_ms") += std::to_string(e.duration_ms);
      item.Member("command") += JsonString(e.command);
      item.Member("error") += std::to_string(e.error);
      item.Member("error_text") += JsonString(e.error_text);
      item.Member("note") += JsonString(e.note);
      item.Member("request") += JsonString(e.request);
      item.Member("reply") += JsonString(e.reply);
    }
    first = false;
    out << chunk;
    chunk.clear();
    // Tells the store's loop whether the output stream still accepts text.
    return static_cast<bool>(out);
  });
  if (status != StoreStatus::kOk)
    return LoadFailure(status, *store, db_path, student_id, lesson_id, err);
  if (!csv) chunk += "]}\n";
  out << chunk;
  return out ? kExitOk : kExitFailure;
}

// CSV goes out in chunks through InteractionsCsvStream; JSON is built from a fully loaded record.
int ExportRecord(const std::string& db_path, const std::string& student_id,
                 const std::string& lesson_id, std::string_view format, std::ostream& out,
                 std::ostream& err) {
  int exit_status = kExitOk;
  std::unique_ptr<Store> store = OpenForExport(db_path, format, err, &exit_status);
  if (store == nullptr) return exit_status;
  if (format == "csv") {
    Student student;
    Lesson lesson;
    // The stream reports trouble only as one failed flag, so a missing student or lesson has to be
    // found and named here.
    StoreStatus status = store->FindStudent(student_id, &student);
    if (status == StoreStatus::kOk) status = store->FindLesson(lesson_id, &lesson);
    if (status != StoreStatus::kOk)
      return LoadFailure(status, *store, db_path, student_id, lesson_id, err);
    // The store moves into the stream, leaving `store` null, so nothing below in this branch may
    // use it.
    InteractionsCsvStream csv(std::shared_ptr<Store>(std::move(store)), student_id, lesson_id);
    std::string chunk;
    // A failed output stream ends the loop as well; the checks after it keep a database failure
    // apart from a write failure.
    while (csv.Next(&chunk) && out) {
      out << chunk;
      chunk.clear();
    }
    if (csv.failed()) {
      err << "qvcmi: database error while reading the interactions\n";
      return kExitFailure;
    }
    return out ? kExitOk : kExitFailure;
  }
  CmiRecord record;
  StoreStatus status = store->LoadRecord(student_id, lesson_id, &record);
  if (status != StoreStatus::kOk)
    return LoadFailure(status, *store, db_path, student_id, lesson_id, err);
  out << RecordJson(record);
  return out ? kExitOk : kExitFailure;
}

}  // namespace qv::cmi
