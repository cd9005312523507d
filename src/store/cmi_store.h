// The CMI store: what the lesson functions read and write of the AICC data (one value,
// several values, a section, a whole section, a value write, a section write, a record
// of the interactions journal), through the table of operations of the backend that
// the session chose when it decided the mode. The LAN backend works on the AICC files
// through the platform layer; the Web backend on the session's documents, which HACP
// sends. Nothing that calls these asks which backend answers. Handles returned are the
// caller's to free.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "store/mem_handle.h"

namespace qv {

// A section and key asked for together with others.
struct ProfileKey {
  const char* section;
  const char* key;
};

// One record for the interactions journal. The record line is made from the course and
// the student of the AICC input, read under `course` and `student`; `header` is the
// journal's first line, written only when the journal is begun.
struct JournalRecord {
  ProfileKey course;
  ProfileKey student;
  std::string header;
  std::function<std::string(std::string_view course, std::string_view student)> line;
};

// A backend's own object, which each of its operations takes first: what the backend
// keeps from call to call lives in it. Each backend derives its own (LanBackend in
// store/lan_store.cpp, WebBackend in store/web_store.cpp).
struct CmiBackend {};

// The operations of one backend, and its object. `file` names an AICC file (in Web mode,
// the document that the name selects); the section texts are those of the front
// functions below, with CR LF line breaks.
struct CmiStore {
  const char* name;
  CmiBackend* backend;
  MemHandle (*get)(CmiBackend& self, const char* file, const char* section, const char* key);
  void (*get_several)(CmiBackend& self, const char* file, const ProfileKey* keys, size_t count,
                      UniqueMem* values);
  MemHandle (*get_section)(CmiBackend& self, const char* file, const char* section);
  MemHandle (*get_whole_section)(CmiBackend& self, const char* file, const char* section);
  void (*set)(CmiBackend& self, const char* file, const char* section, const char* key,
              const char* value);
  void (*set_section)(CmiBackend& self, const char* file, const char* section, const char* text);
  // Whether `file` certainly does not exist yet, so that a section written to it alone
  // loses nothing that could not be read.
  bool (*is_new_file)(CmiBackend& self, const char* file);
  // Appends the record to the journal; a record that cannot be written is noted as a
  // write failure.
  void (*append_record)(CmiBackend& self, const JournalRecord& record);
};

// The two backends.
extern const CmiStore kLanStore;
extern const CmiStore kWebStore;
// The backend of the session's mode: the LAN backend until a session decides on Web
// mode, and again once it ends.
const CmiStore& ActiveStore();

// The value of `key` in `section` of `file`; the empty string when there is none; null
// only when memory fails.
MemHandle ProfileGet(const char* file, const char* section, const char* key);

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

void ProfileSet(const char* file, const char* section, const char* key, const char* value);

// Replaces the text of the section (the lines after its header up to the next header)
// with `text`, whose lines may be separated by CR alone; creates the section, the
// document or the file when needed.
void ProfileSetSection(const char* file, const char* section, const char* text);

// The active backend's is_new_file and append_record.
bool StoreIsNewFile(const char* file);
void StoreAppendRecord(const JournalRecord& record);

}  // namespace qv
