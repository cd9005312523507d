// The LAN backend of the CMI store (kLanStore): the AICC files, read and written through
// the platform layer's profile and file functions. `file` names an AICC file: a bare
// name lies in the Windows directory (store/file_set.h). Handles returned are the
// caller's to free.
#pragma once

#include <cstddef>

#include "store/cmi_store.h"
#include "store/ini_text.h"
#include "store/mem_handle.h"

namespace qv {

// The most bytes taken in one read while reading a section from a file.
inline constexpr size_t kFileReadChunk = 1023;
// The most characters of a section name in a header written to a new file, and to an
// existing file that is rewritten.
inline constexpr size_t kNewFileHeaderNameLength = 127;
inline constexpr size_t kRewrittenHeaderNameLength = 120;

// The operations of kLanStore, which take its object (kLanStore.backend) first.
// ProfileGet and ProfileGetSeveral on a file: the value a profile read with a buffer of
// kValueBufferSize bytes gives, in a block of its own length.
MemHandle FileGet(CmiBackend& self, const char* file, const char* section, const char* key);
void FileGetSeveral(CmiBackend& self, const char* file, const ProfileKey* keys, size_t count,
                    UniqueMem* values);

// ProfileGetSection and ProfileGetWholeSection on a file, before line feeds are removed;
// null when the file cannot be read.
MemHandle FileReadSection(CmiBackend& self, const char* file, const char* section);
MemHandle FileReadWholeSection(CmiBackend& self, const char* file, const char* section);

// ProfileSet and ProfileSetSection on a file; a write that fails is noted as a write
// failure.
void FileSet(CmiBackend& self, const char* file, const char* section, const char* key,
             const char* value);
void FileWriteSection(CmiBackend& self, const char* file, const char* section, const char* text);

}  // namespace qv
