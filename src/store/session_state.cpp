#include "store/session_state.h"

#include <new>

#include "store/cmi_store.h"

namespace qv {

// Never destroyed, so that the library's unload hook can still release what it holds
// whatever the order in which the library's other statics go.
SessionState& Session() {
  alignas(SessionState) static unsigned char storage[sizeof(SessionState)];
  static SessionState* const state = ::new (storage) SessionState();
  return *state;
}

void SetSessionMode(SessionMode mode) {
  SessionState& s = Session();
  s.mode = mode;
  s.store = mode == SessionMode::kWeb ? &WebStore() : nullptr;
}

void NoteWriteFailure() { Session().last_error = kErrorWriteFailed; }

void ResetSessionState() {
  SessionState& s = Session();
  MemFree(s.input_document);
  MemFree(s.output_document);
  MemFree(s.interactions_document);
  MemFree(s.session_id);
  MemFree(s.server_url);
  // Made anew rather than assigned, so that the path strings give their memory back.
  s.~SessionState();
  ::new (&s) SessionState();
}

}  // namespace qv
