// The writing of INI text for the two backends of the CMI store: one value, or the
// whole text of one section, of a named AICC file. The File halves write a real INI
// file, replaced in one step so that a failed write leaves it as it was; the Document
// halves the document of the session that the name selects, edited in place. No write
// reports a failure: one that cannot be done leaves the document or file as it was.
#pragma once

#include <cstddef>

#include "store/cmi_store.h"

namespace qv {

// The most characters of a section name in a header written to a new file, and to an
// existing file that is rewritten.
inline constexpr size_t kNewFileHeaderNameLength = 127;
inline constexpr size_t kRewrittenHeaderNameLength = 120;

// The Web-mode and Lan-mode halves of ProfileSet.
void DocumentSet(const char* file, const char* section, const char* key, const char* value);
void FileSet(const char* file, const char* section, const char* key, const char* value);

// The Web-mode and Lan-mode halves of ProfileSetSection; `text` has CR LF breaks.
void DocumentWriteSection(const char* file, const char* section, const char* text);
void FileWriteSection(const char* file, const char* section, const char* text);

}  // namespace qv
