/*
 * Turns AICC text values into numbers and parts, and spans back into text. The time reader and the
 * objective key classifier share one bounded digit reader, which keeps a number from growing past
 * its field. Text that doesn't fit a form is refused whole, not read in part, while splitting a
 * status accepts any text. No state is kept between calls.
 */
#include "qvcmi/aicc_values.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "qvcmi/form.h"

namespace qv::cmi {
namespace {

constexpr int kMaxFractionDigits = 2;
// Enough for 32767. Leading zeros count too, so J_ID.00012 is number 12 but J_ID.000012 is bad.
constexpr int kMaxObjectiveNumberDigits = 5;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits from *pos, of min_digits to max_digits; the value goes to *value.
bool ReadDigits(std::string_view text, size_t* pos, int min_digits, int max_digits,
                int64_t* value) {
  int count = 0;
  int64_t result = 0;
  while (*pos < text.size() && IsDigit(text[*pos])) {
    // Refusing the digit over the limit also keeps result from overflowing. On failure *pos may
    // already have moved, but *value is unchanged.
    if (++count > max_digits) return false;
    result = result * 10 + (text[*pos] - '0');
    ++*pos;
  }
  if (count < min_digits) return false;
  *value = result;
  return true;
}

struct ObjectivePrefix {
  std::string_view prefix;
  ObjectiveField field;
};
constexpr ObjectivePrefix kObjectivePrefixes[] = {
    {"J_ID.", ObjectiveField::kId},
    {"J_Status.", ObjectiveField::kStatus},
    {"J_Score.", ObjectiveField::kScore},
};

}  // namespace

// Reads strictly from left to right: "1:02:03.5" gives 3723 seconds and 50 hundredths, so 372350.
// Each separator is checked against the end of the text before it is consumed.
std::optional<int64_t> ParseAiccTime(std::string_view text) {
  size_t pos = 0;
  int64_t hours = 0;
  int64_t minutes = 0;
  int64_t seconds = 0;
  int64_t fraction = 0;
  if (!ReadDigits(text, &pos, 1, kMaxTimeHourDigits, &hours)) return std::nullopt;
  if (pos >= text.size() || text[pos++] != ':') return std::nullopt;
  if (!ReadDigits(text, &pos, 2, 2, &minutes) || minutes >= 60) return std::nullopt;
  if (pos >= text.size() || text[pos++] != ':') return std::nullopt;
  if (!ReadDigits(text, &pos, 2, 2, &seconds) || seconds >= 60) return std::nullopt;
  if (pos < text.size()) {
    if (text[pos++] != '.') return std::nullopt;
    const size_t fraction_start = pos;
    if (!ReadDigits(text, &pos, 1, kMaxFractionDigits, &fraction)) return std::nullopt;
    if (pos != text.size()) return std::nullopt;
    if (pos - fraction_start == 1) fraction *= 10;  // ".5" is fifty hundredths
  }
  return (hours * 3600 + minutes * 60 + seconds) * kHundredthsPerSecond + fraction;
}

// Hours are padded to two digits but not capped, so a span of 1000000 hours or more gives text
// that ParseAiccTime refuses.
std::string FormatAiccTime(int64_t hundredths) {
  if (hundredths < 0) hundredths = 0;
  const int64_t seconds = hundredths / kHundredthsPerSecond;
  const int64_t fraction = hundredths % kHundredthsPerSecond;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld",
                static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                static_cast<long long>(seconds % 60));
  std::string text = buffer;
  if (fraction != 0) {
    std::snprintf(buffer, sizeof buffer, ".%02lld", static_cast<long long>(fraction));
    text += buffer;
  }
  return text;
}

// *parsed is set only for kObjective. J_Score.12x is kBad, while J_Score without its dot matches
// no prefix and is kOther.
ObjectiveKeyKind ClassifyObjectiveKey(std::string_view key, ObjectiveKey* parsed) {
  for (const ObjectivePrefix& candidate : kObjectivePrefixes) {
    size_t length = candidate.prefix.size();
    if (key.size() < length || !EqualsIgnoreCase(key.substr(0, length), candidate.prefix)) {
      continue;
    }
    size_t pos = length;
    int64_t number = 0;
    if (!ReadDigits(key, &pos, 1, kMaxObjectiveNumberDigits, &number) || pos != key.size() ||
        number > kMaxObjectiveNumber) {
      return ObjectiveKeyKind::kBad;
    }
    parsed->field = candidate.field;
    parsed->number = static_cast<int>(number);
    return ObjectiveKeyKind::kObjective;
  }
  return ObjectiveKeyKind::kOther;
}

std::optional<double> ScoreValue(std::string_view score) {
  std::string_view raw = score.substr(0, score.find(','));
  while (!raw.empty() && raw.front() == ' ') raw.remove_prefix(1);
  while (!raw.empty() && raw.back() == ' ') raw.remove_suffix(1);
  double value = 0;
  // from_chars ignores the locale, but it accepts "inf" and "nan", hence the isfinite test. A
  // leading '+' or a tab makes the score invalid.
  auto [end, error] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
  if (raw.empty() || error != std::errc() || end != raw.data() + raw.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

StatusParts SplitStatus(std::string_view text) {
  const auto trim = [](std::string_view part) {
    const size_t first = part.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::string();
    return std::string(part.substr(first, part.find_last_not_of(" \t") - first + 1));
  };
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return {trim(text), std::nullopt};
  // "passed," gives an exit that is present but empty, unlike "passed". Later commas stay in the
  // exit part.
  return {trim(text.substr(0, comma)), trim(text.substr(comma + 1))};
}

}  // namespace qv::cmi
