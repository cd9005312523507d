// The write side of the profile store: one value, or the whole text of one section,
// of a named AICC file. In Lan mode the file is a real INI file, replaced in one step
// so that a failed write leaves it as it was; in Web mode the name selects a document
// of the session, which the write edits in place. No write reports a failure: one that
// cannot be done leaves the document or file as it was.
#pragma once

#include <cstddef>

namespace qv {

// The most characters of a section name in a header written to a new file, and to an
// existing file that is rewritten.
inline constexpr size_t kNewFileHeaderNameLength = 127;
inline constexpr size_t kRewrittenHeaderNameLength = 120;

void ProfileSet(const char* file, const char* section, const char* key, const char* value);
// The Web-mode half of ProfileSet.
void DocumentSet(const char* file, const char* section, const char* key, const char* value);

// Replaces the text of the section (the lines after its header up to the next header)
// with `text`, whose lines may be separated by CR alone; creates the section, the
// document or the file when needed.
void ProfileSetSection(const char* file, const char* section, const char* text);
// The Web-mode and Lan-mode halves of ProfileSetSection; `text` has CR LF breaks.
void DocumentWriteSection(const char* file, const char* section, const char* text);
void FileWriteSection(const char* file, const char* section, const char* text);

}  // namespace qv
