#include "store/session_state.h"

#include <algorithm>
#include <new>

#include "store/session_testing.h"

namespace qv {

namespace {

// Never destroyed, so that the library's unload hook can still release what it holds
// whatever the order in which the library's other statics go.
SessionState& State() {
  alignas(SessionState) static unsigned char storage[sizeof(SessionState)];
  static SessionState* const state = ::new (storage) SessionState();
  return *state;
}

}  // namespace

const SessionState& Session() { return State(); }

SessionState& SessionForTests() { return State(); }

void SetSessionMode(const Mode* mode) { State().mode = mode; }

void SetHostWindow(uint32_t window) { State().host_window = window; }
void SetServerDialect(const ServerDialect& dialect) { State().dialect = &dialect; }
void SetStartFailedForMemory(bool failed) { State().start_failed_for_memory = failed; }
void SetModuleHandle(void* module_handle) { State().module_handle = module_handle; }
void SetLastError(int32_t code) { State().last_error = code; }

void NoteFirstError(int32_t code) {
  if (State().last_error == 0) State().last_error = code;
}

namespace {

void Replace(MemHandle& slot, MemHandle handle) {
  MemFree(slot);
  slot = handle;
}

}  // namespace

void SetSessionId(MemHandle session_id) { Replace(State().session_id, session_id); }
void SetServerUrl(MemHandle server_url) { Replace(State().server_url, server_url); }
void SetInputDocument(MemHandle input) { Replace(State().input_document, input); }
void SetLoggedOff(bool logged_off) { State().logged_off = logged_off; }
void DropOutputDocument() { Replace(State().output_document, nullptr); }
void DropInteractionsDocument() { Replace(State().interactions_document, nullptr); }

MemHandle& DocumentSlot(SessionDocument document, DocumentKey /*key*/) {
  SessionState& s = State();
  switch (document) {
    case SessionDocument::kInput:
      return s.input_document;
    case SessionDocument::kOutput:
      return s.output_document;
    case SessionDocument::kInteractions:
      break;
  }
  return s.interactions_document;
}

void SetOutputFilePath(const char* path) { State().output_file_path = path == nullptr ? "" : path; }

void SetInteractionsFilePath(const char* path) {
  State().interactions_file_path = path == nullptr ? "" : path;
}

// Kept in creation order, so that the newest living object can take over from a
// destroyed current one. Without memory for the entry the object is only left out of
// that choice.
void ScriptObjectCreated(ScriptInstance* script) {
  SessionState& s = State();
  s.current_script_object = script;
  std::erase(s.live_script_objects, script);  // a block the host reuses for a new object
  try {
    s.live_script_objects.push_back(script);
  } catch (...) {
  }
}

void ScriptObjectDestroyed(ScriptInstance* script) {
  SessionState& s = State();
  std::erase(s.live_script_objects, script);
  if (s.current_script_object != script) return;
  s.current_script_object = s.live_script_objects.empty() ? nullptr : s.live_script_objects.back();
}

void SetLanOnly(bool lan_only) { State().lan_only = lan_only; }

void EndSession(SessionEnd what) {
  SessionState& s = State();
  s.logged_off = false;
  Replace(s.server_url, nullptr);
  Replace(s.session_id, nullptr);
  if (what == SessionEnd::kEverything) {
    Replace(s.output_document, nullptr);
    Replace(s.interactions_document, nullptr);
  }
  Replace(s.input_document, nullptr);
  s.host_window = 0;
  s.mode = nullptr;
  s.dialect = &kDefaultDialect;
  s.output_file_path.clear();
  s.interactions_file_path.clear();
}

void NoteWriteFailure() { State().last_error = kErrorWriteFailed; }

void ResetSessionState() {
  EndSession(SessionEnd::kEverything);
  SessionState& s = State();
  // Made anew rather than assigned, so that the path strings give their memory back.
  s.~SessionState();
  ::new (&s) SessionState();
}

}  // namespace qv
