#include "store/cmi_store.h"

#include <string>

#include "store/ini_text.h"
#include "store/mode.h"
#include "store/session_state.h"

namespace qv {

const CmiStore& ActiveStore() {
  const Mode* mode = Session().mode;
  return mode == nullptr ? kLanStore : *mode->store;
}

MemHandle ProfileGet(const char* file, const char* section, const char* key) {
  return ActiveStore().get(file, section, key);
}

void ProfileGetSeveral(const char* file, const ProfileKey* keys, size_t count, UniqueMem* values) {
  ActiveStore().get_several(file, keys, count, values);
}

MemHandle ProfileGetSection(const char* file, const char* section) {
  if (file == nullptr || file[0] == '\0') return nullptr;
  MemHandle text = ActiveStore().get_section(file, section);
  RemoveLineFeeds(text);
  return text;
}

MemHandle ProfileGetWholeSection(const char* file, const char* section) {
  if (file == nullptr || file[0] == '\0') return nullptr;
  MemHandle text = ActiveStore().get_whole_section(file, section);
  RemoveLineFeeds(text);
  return text;
}

void ProfileSet(const char* file, const char* section, const char* key, const char* value) {
  if (file == nullptr || file[0] == '\0') return;
  ActiveStore().set(file, section, key, value);
}

void ProfileSetSection(const char* file, const char* section, const char* text) {
  if (file == nullptr || file[0] == '\0') return;
  UniqueMem converted(CrToCrLf(text == nullptr ? "" : text));
  if (!converted) {
    NoteWriteFailure();
    return;
  }
  const std::string body = converted.str();
  ActiveStore().set_section(file, section, body.c_str());
}

bool StoreIsNewFile(const char* file) { return ActiveStore().is_new_file(file); }

void StoreAppendRecord(const JournalRecord& record) { ActiveStore().append_record(record); }

}  // namespace qv
