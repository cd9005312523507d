#include "lesson/lesson_data.h"

#include "lesson/field_text.h"
#include "store/file_set.h"
#include "store/ini_text.h"
#include "store/mem_handle.h"
#include "store/session_state.h"

namespace qv {

int32_t CmiGetInteger(const char* section, const char* key) {
  const UniqueMem value(CmiGetValue(section, key));
  return ReadIntegerText(value.str());
}

void OutputSetValue(const char* section, const char* key, const char* text) {
  // The output file's name that the session remembers (CmiGetValue's answer for it) is
  // handed over as it is, not copied for every write.
  if (const std::string& remembered = Session().output_file_path; !remembered.empty()) {
    ProfileSet(remembered.c_str(), section, key, text);
    return;
  }
  const UniqueMem file(CmiGetValue(kCoreSection, kOutputFileKey));
  if (!file) {
    NoteWriteFailure();
    return;
  }
  // The block's text is NUL-terminated: it is handed over as it is, not copied.
  ProfileSet(MemLock(file.get()), section, key, text);
  MemUnlock(file.get());
}

void OutputSetSection(const char* section, const char* text) {
  const UniqueMem file(CmiGetValue(kCoreSection, kOutputFileKey));
  if (!file) {
    NoteWriteFailure();
    return;
  }
  ProfileSetSection(file.str().c_str(), section, text);
}

}  // namespace qv
