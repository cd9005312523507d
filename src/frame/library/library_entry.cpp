// The library entry: keeps the module handle that the frame hands to the session.
#include "frame/module_entry.h"

#if defined(_WIN32)

// The system calls this for every attach and detach; each call hands the module
// handle, which is kept whatever the reason.
extern "C" int __stdcall DllMain(void* module, unsigned long reason, void* reserved) {
  static_cast<void>(reason);
  static_cast<void>(reserved);
  qv::KeepModuleHandle(module);
  return 1;
}

#else

namespace {

// An address inside the library: the platform layer finds the file that holds it.
const char kModuleAnchor = 0;

__attribute__((constructor)) void KeepLibraryModuleHandle() {
  qv::KeepModuleHandle(const_cast<char*>(&kModuleAnchor));
}

}  // namespace

#endif
