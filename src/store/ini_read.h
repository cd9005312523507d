// The reading of INI text for the two backends of the CMI store: one value, or the
// whole text of one section, of a named AICC file. The File halves read a real INI file;
// the Document halves the in-memory document of the session that the name selects.
// Handles returned are the caller's to free.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/cmi_store.h"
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

// The two halves of ProfileGet and of ProfileGetSeveral.
MemHandle DocumentGet(const char* file, const char* section, const char* key);
MemHandle FileGet(const char* file, const char* section, const char* key);
void DocumentGetSeveral(const char* file, const ProfileKey* keys, size_t count, UniqueMem* values);
void FileGetSeveral(const char* file, const ProfileKey* keys, size_t count, UniqueMem* values);

// The two halves of ProfileGetSection, before line feeds are removed.
MemHandle DocumentReadSection(const char* file, const char* section);
MemHandle FileReadSection(const char* file, const char* section);
// The two halves of ProfileGetWholeSection, before line feeds are removed.
MemHandle DocumentReadWholeSection(const char* file, const char* section);
MemHandle FileReadWholeSection(const char* file, const char* section);

// A copy of `text` in which every CR not followed by LF gets an LF after it; null for
// null text or when memory fails.
MemHandle CrToCrLf(const char* text);
// Removes every LF from the handle's string, in place.
void RemoveLineFeeds(MemHandle handle);
// Removes the CR and LF characters at the end of `text`, in place.
void TrimLineEnd(char* text);

}  // namespace qv
