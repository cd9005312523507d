// The library's own module handle, kept by the library entry: the HMODULE that the
// system gives DllMain on Windows; elsewhere an address inside the library, which the
// platform layer turns into the library's file path.
#pragma once

namespace qv {

void KeepModuleHandle(void* module);
// Null until the library entry has run (as in a program that links the plug-in's
// modules itself).
void* ModuleHandle();

}  // namespace qv
