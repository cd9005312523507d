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
