#include "qvcmi/interactions.h"

#include "qvcmi/form.h"
#include "qvcmi/ini.h"

namespace qv::cmi {
namespace {

constexpr int kNotStandard = -1;

int StandardColumnIndex(std::string_view name) {
  for (size_t i = 0; i < kInteractionColumns.size(); ++i) {
    if (EqualsIgnoreCase(kInteractionColumns[i], name)) return static_cast<int>(i);
  }
  return kNotStandard;
}

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

std::string LineError(size_t line_number, std::string_view what) {
  return "line " + std::to_string(line_number) + ": " + std::string(what);
}

// The first quote from `from` on that is followed by ',"' or ends the line, or npos.
size_t ClosingQuote(std::string_view line, size_t from) {
  for (size_t close = line.find('"', from); close != std::string_view::npos;
       close = line.find('"', close + 1)) {
    if (close + 1 == line.size() || line.substr(close + 1, 2) == ",\"") return close;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::vector<std::string>> SplitInteractionLine(std::string_view line) {
  std::vector<std::string> fields;
  size_t pos = 0;
  while (true) {
    if (pos < line.size() && line[pos] == '"') {
      // The plug-in quotes every field and escapes nothing, so a value may hold '",'.
      // A field ends first at a quote that the next field's opening follows ('","') or
      // that ends the line; only a line that has neither closes at a quote followed by
      // a comma (an unquoted field after it).
      size_t close = ClosingQuote(line, pos + 1);
      if (close == std::string_view::npos) {
        close = pos + 1;
        while (true) {
          close = line.find('"', close);
          if (close == std::string_view::npos) return std::nullopt;
          if (close + 1 == line.size() || line[close + 1] == ',') break;
          ++close;
        }
      }
      fields.emplace_back(line.substr(pos + 1, close - pos - 1));
      pos = close + 1;
    } else {
      size_t comma = line.find(',', pos);
      if (comma == std::string_view::npos) comma = line.size();
      fields.emplace_back(line.substr(pos, comma - pos));
      pos = comma;
    }
    if (pos == line.size()) return fields;
    ++pos;  // the comma
  }
}

bool ReadInteractions(std::string_view text, std::string* error,
                      const std::function<bool(InteractionRecord&&)>& take) {
  error->clear();
  std::vector<std::string> header;
  std::vector<int> standard_index;
  size_t required_fields = 0;
  size_t line_number = 0;
  // Lines one at a time, as SplitLines gives them: ended by CR (or CR LF) in a text
  // that holds a CR, else by LF.
  const char line_end = text.find('\r') != std::string_view::npos ? '\r' : '\n';
  while (!text.empty()) {
    const size_t end = text.find(line_end);
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line_end == '\r' && !text.empty() && text.front() == '\n') text.remove_prefix(1);
    ++line_number;
    if (IsBlank(line)) continue;
    std::optional<std::vector<std::string>> fields = SplitInteractionLine(line);
    if (!fields) {
      *error = LineError(line_number, "unterminated quoted field");
      return false;
    }
    if (header.empty()) {
      header = std::move(*fields);
      std::array<bool, kInteractionColumns.size()> seen{};
      for (size_t i = 0; i < header.size(); ++i) {
        if (header[i].empty()) {
          *error = LineError(line_number, "empty column name in the header");
          return false;
        }
        // A standard name given a second time is a custom column.
        int index = StandardColumnIndex(header[i]);
        if (index != kNotStandard && seen[index]) index = kNotStandard;
        if (index != kNotStandard) seen[index] = true;
        standard_index.push_back(index);
        if (index != kNotStandard) required_fields = i + 1;
      }
      if (required_fields == 0) {
        *error = LineError(line_number, "header names no interaction column");
        return false;
      }
      continue;
    }
    if (fields->size() < required_fields) {
      *error = LineError(line_number, "record has fewer fields than the header");
      return false;
    }
    InteractionRecord record;
    for (size_t i = 0; i < fields->size(); ++i) {
      int index = i < standard_index.size() ? standard_index[i] : kNotStandard;
      if (index != kNotStandard) {
        record.fields[index] = std::move((*fields)[i]);
      } else {
        std::string name = i < header.size() ? header[i] : std::string();
        record.custom.emplace_back(std::move(name), std::move((*fields)[i]));
      }
    }
    if (!take(std::move(record))) return false;
  }
  if (header.empty()) {
    *error = "no header line";
    return false;
  }
  return true;
}

std::optional<std::vector<InteractionRecord>> ParseInteractions(std::string_view text,
                                                                std::string* error) {
  std::vector<InteractionRecord> records;
  if (!ReadInteractions(text, error, [&](InteractionRecord&& record) {
        records.push_back(std::move(record));
        return true;
      })) {
    return std::nullopt;
  }
  return records;
}

}  // namespace qv::cmi
