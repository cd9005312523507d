// The library entry: keeps the module handle that the frame hands to the session, and
// frees what the session still holds when the library is unloaded.
#include "frame/module_entry.h"
#include "store/session_state.h"

#if defined(_WIN32)

namespace {
constexpr unsigned long kProcessDetach = 0;
}  // namespace

// The system calls this for every attach and detach; each call hands the module
// handle, which is kept whatever the reason. A detach by FreeLibrary (no reserved
// pointer) frees the session's memory; at process exit the system reclaims it.
extern "C" int __stdcall DllMain(void* module, unsigned long reason, void* reserved) {
  qv::KeepModuleHandle(module);
  if (reason == kProcessDetach && reserved == nullptr) qv::ResetSessionState();
  return 1;
}

#else

namespace {

// An address inside the library: the platform layer finds the file that holds it.
const char kModuleAnchor = 0;

__attribute__((constructor)) void KeepLibraryModuleHandle() {
  qv::KeepModuleHandle(const_cast<char*>(&kModuleAnchor));
}

// A session that did not end before the host unloaded the library still holds its
// documents and server session: they go with the library.
__attribute__((destructor)) void ReleaseSessionState() { qv::ResetSessionState(); }

}  // namespace

#endif
