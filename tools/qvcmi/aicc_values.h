// The AICC value forms that the CMI interprets: time spans and objective keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::cmi {

// Hours of a time span that the CMI accepts: "HHHHHH:MM:SS" at most.
inline constexpr int kMaxTimeHourDigits = 6;
// Objective numbers n of the keys J_ID.n, J_Status.n and J_Score.n.
inline constexpr int kMaxObjectiveNumber = 32767;

// Time spans are kept in hundredths of a second, the finest a lesson reports.
inline constexpr int64_t kHundredthsPerSecond = 100;

// Reads "H:MM:SS" with one to six hour digits, minutes and seconds of two digits
// below 60, and an optional fraction of one or two digits; the span in hundredths
// of a second ("00:05:00.25" is 30025, "00:00:01.5" is 150).
std::optional<int64_t> ParseAiccTime(std::string_view text);

// "%02lld:%02lld:%02lld" of hours, minutes and seconds of a span in hundredths, then
// ".hh" when the hundredths are not zero; negative spans give 00:00:00.
std::string FormatAiccTime(int64_t hundredths);

// The numeric part of an AICC score ("85", "85,100,0"): the raw score before the
// first comma, when it is a finite number.
std::optional<double> ScoreValue(std::string_view score);

// A status as AICC writes it, "status[,exit]": the part before the first comma and the
// part after it (absent without a comma), each without the blanks around it.
struct StatusParts {
  std::string status;
  std::optional<std::string> exit;
};
StatusParts SplitStatus(std::string_view text);

enum class ObjectiveField { kId, kStatus, kScore };

struct ObjectiveKey {
  ObjectiveField field;
  int number;
};

enum class ObjectiveKeyKind { kObjective, kOther, kBad };

// Classifies a key of [Objectives_Status]: J_ID.n, J_Status.n or J_Score.n (any
// letter case) with n a decimal number from 0 to kMaxObjectiveNumber is an
// objective key; such a prefix with any other number is bad; anything else is other.
ObjectiveKeyKind ClassifyObjectiveKey(std::string_view key, ObjectiveKey* parsed);

}  // namespace qv::cmi
