#include "store/session_state.h"

namespace qv {

SessionState& Session() {
  static SessionState state;
  return state;
}

void ResetSessionState() {
  SessionState& s = Session();
  MemFree(s.input_document);
  MemFree(s.output_document);
  MemFree(s.interactions_document);
  MemFree(s.session_id);
  MemFree(s.server_url);
  s = SessionState{};
}

}  // namespace qv
