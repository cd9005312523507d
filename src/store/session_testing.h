// For tests only: the session state with its fields writable, so that a test can put
// the state as a case needs it without a whole session start. The library itself
// changes the state only through the operations of store/session_state.h.
#pragma once

#include "store/session_state.h"

namespace qv {

SessionState& SessionForTests();

}  // namespace qv
