#include "frame/module_entry.h"

namespace qv {
namespace {

// The handle that the library entry keeps when the library loads, before any script
// object exists: process-wide, as the loaded module is. SessionStartHook hands it to the
// session state at each script object's creation, where the session reads it.
void* g_module_handle = nullptr;

}  // namespace

void KeepModuleHandle(void* module) { g_module_handle = module; }

void* ModuleHandle() { return g_module_handle; }

}  // namespace qv
