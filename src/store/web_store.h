// The Web backend of the CMI store (kWebStore): the session's three documents, which
// HACP fetched and sends. `file` selects a document by its next-to-last character (see
// DocumentForFile). Handles returned are the caller's to free.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/cmi_store.h"
#include "store/ini_text.h"
#include "store/mem_handle.h"

namespace qv {

// The document slot that stands for `file`, chosen by its next-to-last character: B
// the output document, M the input document, any other the interactions document.
// Null for a name shorter than two characters (or null): such a name selects nothing.
// For reading: the Web backend is the documents' one writer.
const MemHandle* DocumentForFile(const char* file);

// Fills `buffer` (of `size` bytes) with `key` of `section` in the document that
// stands for `file`, or with `default_value`. The arguments are those of the
// platform's private-profile read. Returns the length of what it wrote.
uint32_t DocumentLookup(const char* section, const char* key, const char* default_value,
                        char* buffer, uint32_t size, const char* file);

// The operations of kWebStore, which take its object (kWebStore.backend) first.
// ProfileGet and ProfileGetSeveral on a document.
MemHandle DocumentGet(CmiBackend& self, const char* file, const char* section, const char* key);
void DocumentGetSeveral(CmiBackend& self, const char* file, const ProfileKey* keys, size_t count,
                        UniqueMem* values);

// ProfileGetSection and ProfileGetWholeSection on a document, before line feeds are
// removed.
MemHandle DocumentReadSection(CmiBackend& self, const char* file, const char* section);
MemHandle DocumentReadWholeSection(CmiBackend& self, const char* file, const char* section);

// ProfileSet and ProfileSetSection on a document; an edit that fails for want of
// memory is noted as a write failure and leaves the document as it was.
void DocumentSet(CmiBackend& self, const char* file, const char* section, const char* key,
                 const char* value);
void DocumentWriteSection(CmiBackend& self, const char* file, const char* section,
                          const char* text);

}  // namespace qv
