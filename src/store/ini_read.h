// The read side of the profile store: one value, or the whole text of one section, of
// a named AICC file. In Lan mode the file is a real INI file; in Web mode the name
// selects one of the three in-memory documents of the session. The mode is read at
// every call. Handles returned are the caller's to free.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/mem_handle.h"

namespace qv {

// The buffer of one value read with ProfileGet, NUL included.
inline constexpr uint32_t kValueBufferSize = 65535;
// A section body read from a document longer than this is cut to one byte less.
inline constexpr size_t kMaxSectionLength = 30000;
// The most bytes taken in one read while reading a section from a file.
inline constexpr size_t kFileReadChunk = 1023;

// The document slot that stands for `file`, chosen by its next-to-last character: B
// the output document, M the input document, any other the interactions document.
// Null for a name shorter than two characters (or null): such a name selects nothing.
MemHandle* DocumentForFile(const char* file);

// Fills `buffer` (of `size` bytes) with `key` of `section` in the document that
// stands for `file`, or with `default_value`. The arguments are those of the
// platform's private-profile read. Returns the length of what it wrote.
uint32_t DocumentLookup(const char* section, const char* key, const char* default_value,
                        char* buffer, uint32_t size, const char* file);

// The value of `key` in `section` of `file`; the empty string when there is none; null
// only when memory fails.
MemHandle ProfileGet(const char* file, const char* section, const char* key);

// A section and key asked for together with others.
struct ProfileKey {
  const char* section;
  const char* key;
};

// The values of `count` keys of `file`, each as ProfileGet gives it, into `values`; in
// LAN mode the file is read once for all of them, so that they come from one state of it.
void ProfileGetSeveral(const char* file, const ProfileKey* keys, size_t count, UniqueMem* values);

// The text of the whole section, its lines separated by CR alone; the empty string for
// a missing or empty section; null for a null or empty name, a file that cannot be
// opened (Lan mode) or when memory fails.
MemHandle ProfileGetSection(const char* file, const char* section);

// ProfileGetSection without its limits: every line whole, whatever its length, and the
// whole section. For a writer that puts the section back and must not cut what is there.
MemHandle ProfileGetWholeSection(const char* file, const char* section);

// The two halves of ProfileGetSection, before line feeds are removed.
MemHandle DocumentReadSection(const char* file, const char* section);
MemHandle FileReadSection(const char* file, const char* section);

// A copy of `text` in which every CR not followed by LF gets an LF after it; null for
// null text or when memory fails.
MemHandle CrToCrLf(const char* text);
// Removes every LF from the handle's string, in place.
void RemoveLineFeeds(MemHandle handle);
// Removes the CR and LF characters at the end of `text`, in place.
void TrimLineEnd(char* text);

}  // namespace qv
