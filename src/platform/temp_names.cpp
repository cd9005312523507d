/*
 * Builds the machine field of a temporary file's name, reads a name back into its writer, and
 * judges from that writer whether the file is stale. Parsing splits at '-', so it relies on the
 * machine field holding none.
 */
#include "platform/temp_names.h"

#include "platform/system.h"

namespace qv::platform {
namespace {

// At most 16 digits, so that even base 16 cannot overflow 64 bits; lower-case hexadecimal is
// refused.
bool ParseNumber(std::string_view text, int base, uint64_t& value) {
  if (text.empty() || text.size() > 16) return false;
  value = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  return true;
}

}  // namespace

std::string TempNameOfMachine(const char* host) {
  std::string name;
  for (const char* c = host; *c != '\0' && name.size() < 40; ++c) {
    const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                       (*c >= '0' && *c <= '9') || *c == '_';
    name += plain ? *c : '_';
  }
  return name;
}

bool ParseTempName(std::string_view rest, uint64_t max_pid, TempWriter& writer) {
  std::string_view parts[4];
  size_t count = 0;
  while (count < 4) {
    const size_t dash = rest.find('-');
    if (dash == std::string_view::npos) {
      parts[count++] = rest;
      break;
    }
    parts[count++] = rest.substr(0, dash);
    rest.remove_prefix(dash + 1);
  }
  uint64_t number = 0;
  // "812-0A" gives pid 812 and leaves machine and start untouched, so the caller passes a fresh
  // TempWriter.
  if (count == 2 && ParseNumber(parts[0], 10, number) && number > 0 && number <= max_pid) {
    writer.pid = number;
    return true;
  }
  uint64_t start = 0;
  if (count != 4 || parts[0].empty() || !ParseNumber(parts[1], 10, number) || number == 0 ||
      number > max_pid || !ParseNumber(parts[2], 16, start)) {
    return false;
  }
  writer.machine = std::string(parts[0]);
  writer.pid = number;
  writer.start = start;
  return true;
}

bool TempIsStale(const TempWriter& writer, std::string_view machine, uint64_t age_seconds,
                 bool (*writer_ended)(const TempWriter& writer)) {
  // A pid can be looked up only on its own machine; elsewhere age alone decides: 3600 seconds is
  // not yet stale, 3601 is.
  if (writer.machine == machine) return writer_ended(writer);
  return age_seconds > kForeignTempAgeSeconds;
}

}  // namespace qv::platform
