#include "qvcmi/export.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>

#include "qvcmi/aicc_values.h"
#include "qvcmi/cli.h"
#include "qvcmi/ini.h"

namespace qv::cmi {
namespace {

constexpr char kCsvLineEnd[] = "\r\n";

std::string CustomColumnName(const InteractionRecord& interaction, size_t index) {
  const std::string& name = interaction.custom[index].first;
  if (!name.empty()) return name;
  return "column_" + std::to_string(kInteractionColumns.size() + index + 1);
}

void CsvField(std::string& out, std::string_view value) {
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void CsvLine(std::string& out, const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    CsvField(out, fields[i]);
  }
  out += kCsvLineEnd;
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
  explicit JsonObject(std::string& out) : out_(out) { out_ += '{'; }
  ~JsonObject() { out_ += '}'; }
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;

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
      size_t c = kInteractionColumns.size();
      for (size_t seen = 0; c < columns.size(); ++c) {
        if (columns[c] == name && seen++ == earlier) break;
      }
      if (c == columns.size()) columns.push_back(std::move(name));
      place.push_back(c);
    }
  }
  std::vector<std::vector<std::string>> table;
  table.push_back(columns);
  for (size_t r = 0; r < record.interactions.size(); ++r) {
    const InteractionRecord& interaction = record.interactions[r];
    std::vector<std::string>& row = table.emplace_back(interaction.fields.begin(),
                                                       interaction.fields.end());
    row.resize(columns.size());
    for (size_t i = 0; i < interaction.custom.size(); ++i) {
      row[places[r][i]] = interaction.custom[i].second;
    }
  }
  return table;
}

std::string InteractionsCsv(const CmiRecord& record) {
  std::string out;
  for (const std::vector<std::string>& row : InteractionTable(record)) CsvLine(out, row);
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x80) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
          out += escaped;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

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
              });
    std::vector<std::string_view> lesson_data;
    if (record.core_lesson) lesson_data = SplitCrLf(*record.core_lesson);
    JsonArray(top.Member("lesson_data"), lesson_data,
              [](std::string& o, std::string_view line) { o += JsonString(line); });
    JsonArray(top.Member("objectives"), record.objectives,
              [](std::string& o, const StoredObjective& objective) {
                JsonObject item(o);
                item.Member("number") += std::to_string(objective.number);
                item.Member("id") += JsonOptional(objective.id);
                item.Member("status") += JsonOptional(objective.status);
                item.Member("score") += JsonOptional(objective.score);
              });
    JsonArray(top.Member("comments"), record.comments,
              [](std::string& o, const std::string& comment) { o += JsonString(comment); });
    JsonArray(top.Member("interactions"), record.interactions,
              [](std::string& o, const InteractionRecord& interaction) {
                JsonObject item(o);
                for (size_t c = 0; c < kInteractionColumns.size(); ++c) {
                  item.Member(kInteractionColumns[c]) += JsonString(interaction.fields[c]);
                }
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

int ExportRecord(const std::string& db_path, const std::string& student_id,
                 const std::string& lesson_id, std::string_view format, std::ostream& out,
                 std::ostream& err) {
  if (format != "csv" && format != "json") {
    err << "qvcmi: --format takes csv or json\n";
    return kExitUsage;
  }
  std::string error;
  std::unique_ptr<Store> store = Store::Open(db_path, Store::OpenMode::kReadOnly, &error);
  if (store == nullptr) {
    err << "qvcmi: " << error << '\n';
    return kExitFailure;
  }
  CmiRecord record;
  StoreStatus status = store->LoadRecord(student_id, lesson_id, &record);
  if (status == StoreStatus::kNotFound) {
    err << "qvcmi: no student " << student_id << " or no lesson " << lesson_id << '\n';
    return kExitFailure;
  }
  if (status != StoreStatus::kOk) {
    err << "qvcmi: database error: " << store->last_error() << '\n';
    return kExitFailure;
  }
  out << (format == "csv" ? InteractionsCsv(record) : RecordJson(record));
  return out ? kExitOk : kExitFailure;
}

}  // namespace qv::cmi
