// The Web mode as the tests of the store see it: the session module puts the two modes
// together above the store, so these tests make a mode of the store's part alone. Lan
// mode is no mode at all (a null pointer), as before a session's start.
#pragma once

#include "store/cmi_store.h"
#include "store/mode.h"

namespace qv::test_support {

inline constexpr Mode kWebStoreMode = {.name = "Web", .store = &kWebStore};

}  // namespace qv::test_support
