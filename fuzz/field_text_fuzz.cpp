// Fuzzes the lesson's text forms: integers, durations, status words and the custom
// data of an interaction. No text may crash them; a formatted number or duration reads
// back as the value, and a status word put in is found again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lesson/comments.h"
#include "lesson/field_text.h"
#include "lesson/interactions.h"
#include "lesson/status_text.h"
#include "store/mem_handle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The plug-in gets its texts from the host NUL-terminated: the text ends at a NUL.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));

  const int32_t number = qv::ReadIntegerText(text);
  if (qv::ReadIntegerText(qv::FormatIntegerText(number)) != number) std::abort();

  const int32_t seconds = qv::ReadTimeText(text);
  const std::string time_text = qv::FormatTimeText(seconds);
  // Durations of whole non-negative hours read back exactly.
  if (seconds >= 0 && qv::ReadTimeText(time_text) != seconds) std::abort();

  // The first byte picks the letter to set from the status letters and exit flags.
  const char letter = size == 0 ? 'C' : "NICPFLT"[data[0] % 7];
  const std::string_view group = (letter == 'L' || letter == 'T')
                                     ? std::string_view(qv::kExitFlags)
                                     : std::string_view(qv::kStatusLetters);
  const bool had = qv::HasStatusLetter(text, letter);
  (void)had;
  qv::UniqueMem replaced(qv::ReplaceStatusWord(text, letter, group));
  if (replaced && !qv::HasStatusLetter(replaced.str(), letter)) std::abort();

  // Custom data: at most 50 pairs, and header and record lines that end in CR LF.
  const std::vector<qv::CustomPair> pairs = qv::CustomPairs(text);
  if (pairs.size() > 50) std::abort();
  const std::string header = qv::InteractionsHeaderLine(pairs);
  if (header.size() < 2 || header.compare(header.size() - 2, 2, "\r\n") != 0) std::abort();

  (void)qv::EncodeComment(number, text);
  return 0;
}
