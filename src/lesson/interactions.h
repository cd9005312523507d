// The interactions journal: one comma-separated record per QVAddInteraction(Ex), under
// a fixed header line. In Lan mode the journal is the file that the input names under
// [Evaluation] Interactions_File; in Web mode it is the InteractionsDocument, which
// PutInteractions sends and the session then drops.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

inline constexpr char kInteractionsHeader[] =
    "\"course_id\",\"student_id\",\"lesson_id\",\"date\",\"time\",\"interaction_id\","
    "\"objective_id\",\"type_interaction\",\"correct_response\",\"student_response\","
    "\"result\",\"weighting\",\"latency\"";
// The tokens taken from one custom-data text; the rest of the text is ignored.
inline constexpr size_t kMaxCustomTokens = 100;
// The ten texts of one interaction, in the order of the script arguments.
inline constexpr size_t kInteractionFields = 10;

using InteractionFields = std::array<const char*, kInteractionFields>;

struct CustomPair {
  std::string name;
  std::string value;
};

// The name=value pairs of a custom-data text. The text is cut at every "=", CR and LF
// (a run of them is one cut; a leading one makes an empty first token); at most
// kMaxCustomTokens tokens are taken and paired in order. A last token without a
// partner is dropped.
std::vector<CustomPair> CustomPairs(std::string_view custom_data);

// The header line: the fixed header, the quoted custom names, CR LF.
std::string InteractionsHeaderLine(const std::vector<CustomPair>& pairs);
// One record line: course, student, the empty lesson id, the ten fields, the quoted
// custom values, CR LF. Nothing inside a field is escaped.
std::string InteractionRecordLine(std::string_view course, std::string_view student,
                                  const InteractionFields& fields,
                                  const std::vector<CustomPair>& pairs);

// Appends one record to the journal of the CMI store (the InteractionsDocument, or the
// journal file, which is created with its header line only when it does not exist). The
// record and a new header are put together first: when a look-up or memory fails,
// nothing is written. Nothing is reported.
void AppendInteraction(const InteractionFields& fields, std::string_view custom_data);

// Script functions 47 and 48; 47 is 48 with empty custom data.
void QVAddInteraction(const InteractionFields& fields);
void QVAddInteractionEx(const InteractionFields& fields, const char* custom_data);

}  // namespace qv
