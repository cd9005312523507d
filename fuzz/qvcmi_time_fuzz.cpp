// Fuzzes qvcmi's time forms: the AICC time span that PutParam reports ("H:MM:SS.hh"),
// its written form, and the UTC time of day of the pages and logs. No input may crash
// them; a span read is one that the grammar allows and is written back as text that
// reads as the same span; and every span in range, written, reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "qvcmi/aicc_values.h"
#include "qvcmi/readable.h"

namespace {

using namespace qv::cmi;

void Check(bool holds) {
  if (!holds) std::abort();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The most hundredths that a span of kMaxTimeHourDigits hours can hold.
constexpr int64_t kMaxSpan = (int64_t{999999} * 3600 + 59 * 60 + 59) * kHundredthsPerSecond + 99;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const std::optional<int64_t> span = ParseAiccTime(text)) {
    Check(*span >= 0 && *span <= kMaxSpan);
    // Only digits, two colons and at most one point.
    size_t colons = 0;
    size_t points = 0;
    for (char c : text) {
      colons += c == ':';
      points += c == '.';
      Check(IsDigit(c) || c == ':' || c == '.');
    }
    Check(colons == 2 && points <= 1);
    Check(ParseAiccTime(FormatAiccTime(*span)) == span);
  }

  // Eight bytes of the input as a span, and as milliseconds since 1970.
  int64_t number = 0;
  std::memcpy(&number, data, std::min(size, sizeof number));
  const std::string written = FormatAiccTime(number);
  const std::optional<int64_t> read = ParseAiccTime(written);
  if (number < 0) {
    Check(written == "00:00:00");
  } else if (number <= kMaxSpan) {
    Check(read == number);
  } else {
    Check(!read);  // more hours than the CMI accepts
  }

  const std::string utc = UtcTimeText(number);
  Check(!utc.empty() && utc.size() < 32);
  for (char c : utc) Check(IsDigit(c) || c == '-' || c == ':' || c == ' ');
  if (number >= 0 && number < int64_t{253402300800000}) {  // before the year 10000
    Check(utc.size() == 19 && utc[4] == '-' && utc[7] == '-' && utc[10] == ' ' && utc[13] == ':' &&
          utc[16] == ':');
  }
  return 0;
}
