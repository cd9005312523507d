/*
 * Holds one library-wide pointer, null until stored; a later store replaces it.
 */
#include "frame/module_entry.h"

namespace qv {
namespace {

void* g_module_handle = nullptr;

}  // namespace

void KeepModuleHandle(void* module) { g_module_handle = module; }

void* ModuleHandle() { return g_module_handle; }

}  // namespace qv
