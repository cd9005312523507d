// The names of the temporary files that a replace writes beside its target, shared by
// both builds: what a name says of its writer, and whether a file so named is stale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::platform {

// The temporary file of a replace is named "<prefix><machine>-<pid>-<start>-<unique>":
// hidden, and naming the machine and the process that writes it (its id and its start
// time, which tells it from a later process given the same id), so that a later replace
// can tell one left by a process that died in mid-write (and remove it) from one that
// another process is writing now, here or on another machine sharing the folder.
inline constexpr std::string_view kTempPrefix = ".qvtmp-";

// The machine's name `host` as a temporary file's name holds it: its first 40 bytes, each
// that is not a letter, digit or '_' written as '_' (a '-' would split the name's fields).
std::string TempNameOfMachine(const char* host);

// What the name of a temporary file says of its writer.
struct TempWriter {
  std::string machine;  // empty: a name of no machine
  uint64_t pid = 0;
  uint64_t start = 0;
};

// The writer of a temporary file from its name after the prefix: "<machine>-<pid>-
// <start>-<unique>" (the start in upper-case hexadecimal), or the "<pid>-<unique>" of
// earlier versions, which names no machine. False for any other name, and for a pid of
// 0 or above `max_pid`.
bool ParseTempName(std::string_view rest, uint64_t max_pid, TempWriter& writer);

// Whether the temporary file of `writer`, last changed `age_seconds` ago, is to be
// removed: one of this machine (`machine`) when `writer_ended` says that its process is
// gone (asked only then), one of another machine or of none once it is older than
// kForeignTempAgeSeconds.
bool TempIsStale(const TempWriter& writer, std::string_view machine, uint64_t age_seconds,
                 bool (*writer_ended)(const TempWriter& writer));

}  // namespace qv::platform
