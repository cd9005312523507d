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

// Reads "H:MM:SS" with one to six hour digits, minutes and seconds of two digits
// below 60, and an optional fraction of one or two digits, which is dropped.
std::optional<int64_t> ParseAiccTime(std::string_view text);

// "%02lld:%02lld:%02lld" of hours, minutes and seconds; negative spans give 00:00:00.
std::string FormatAiccTime(int64_t seconds);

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
