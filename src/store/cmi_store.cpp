/*
 * Passes each store operation to the backend of the session's mode, looked up afresh on every
 * call, so a change of mode holds from the next call on. The section functions also translate line
 * breaks, since callers work with CR alone and backends with CR LF.
 */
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

namespace {

// The object of the session's backend, which its operations take first.
CmiBackend& Self() { return *ActiveStore().backend; }

}  // namespace

// The file name goes to the backend unchecked, whereas the section functions answer null for a
// null or empty one themselves.
MemHandle ProfileGet(const char* file, const char* section, const char* key) {
  return ActiveStore().get(Self(), file, section, key);
}

void ProfileGetSeveral(const char* file, const ProfileKey* keys, size_t count, UniqueMem* values) {
  ActiveStore().get_several(Self(), file, keys, count, values);
}

MemHandle ProfileGetSection(const char* file, const char* section) {
  if (file == nullptr || file[0] == '\0') return nullptr;
  MemHandle text = ActiveStore().get_section(Self(), file, section);
  RemoveLineFeeds(text);
  return text;
}

MemHandle ProfileGetWholeSection(const char* file, const char* section) {
  if (file == nullptr || file[0] == '\0') return nullptr;
  MemHandle text = ActiveStore().get_whole_section(Self(), file, section);
  RemoveLineFeeds(text);
  return text;
}

void ProfileSet(const char* file, const char* section, const char* key, const char* value) {
  // Without a file name the write is dropped here and no failure is noted.
  if (file == nullptr || file[0] == '\0') return;
  ActiveStore().set(Self(), file, section, key, value);
}

void ProfileSetSection(const char* file, const char* section, const char* text) {
  if (file == nullptr || file[0] == '\0') return;
  // A null text empties the section; "a", CR, "b" becomes "a", CR, LF, "b".
  UniqueMem converted(CrToCrLf(text == nullptr ? "" : text));
  if (!converted) {
    // Without the converted text the backend is not called, so the section keeps its old content
    // and the loss is noted.
    NoteWriteFailure();
    return;
  }
  const std::string body = converted.str();
  ActiveStore().set_section(Self(), file, section, body.c_str());
}

bool StoreIsNewFile(const char* file) { return ActiveStore().is_new_file(Self(), file); }

void StoreAppendRecord(const JournalRecord& record) { ActiveStore().append_record(Self(), record); }

}  // namespace qv
