// The plug-in's exported entry points as every host finds them: the type of each, its
// undecorated name, and the 32-bit argument words it takes off the stack. The frame
// defines them; hostsim, qvhost and the Win32 load check resolve them by these names;
// the .def and version-script files are written from kExports at build time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/abi.h"

namespace qv {

// Writes the instance size and the create and destroy routines of `class_id`;
// kStatusNoClass for an unknown class.
using GetClassFormExport = int32_t(QV_CALL*)(const Guid* class_id, uint32_t* instance_size,
                                             CreateRoutine* create, DestroyRoutine* destroy);
// Allocates the class table through `allocator` (the host frees it) and writes its address.
using GetClassInfoExport = int32_t(QV_CALL*)(HostAllocator* allocator, ClassTableEntry** table);
// An interface object of the instance for `interface_id`, allocated through the
// instance's allocator, with one reference.
using GetInterfaceExport = int32_t(QV_CALL*)(InstanceHeader* instance, const Guid* class_id,
                                             const Guid* interface_id, void** out);
// Always kStatusNoClass: the plug-in has no class factory.
using GetClassObjectExport = int32_t(QV_CALL*)(void* unused1, void* unused2, void* unused3);
// kStatusOk when no object of the plug-in is alive, else kStatusObjectsAlive.
using CanUnloadNowExport = int32_t(QV_CALL*)();
// The host's callback into the plug-in (the messages are in host/messages.h).
using ProcExport = int32_t(QV_CALL*)(void* record, uint32_t message);

inline constexpr char kGetClassFormName[] = "DllGetClassForm";
inline constexpr char kGetClassInfoName[] = "DllGetClassInfo";
inline constexpr char kGetInterfaceName[] = "DllGetInterface";
inline constexpr char kGetClassObjectName[] = "DllGetClassObject";
inline constexpr char kCanUnloadNowName[] = "DllCanUnloadNow";
inline constexpr char kProcName[] = "QVProc";

// The file name that the .def gives the Windows library.
inline constexpr char kWindowsLibraryName[] = "QVInt.x32";

struct ExportEntry {
  std::string_view name;
  uint32_t argument_words;  // 32-bit words on the stack, taken off by the callee
};

// Every export, in the order of the .def file.
inline constexpr ExportEntry kExports[] = {
    {kGetClassFormName, 4},   {kGetClassInfoName, 2}, {kGetInterfaceName, 4},
    {kGetClassObjectName, 3}, {kCanUnloadNowName, 0}, {kProcName, 2},
};
inline constexpr size_t kExportCount = sizeof kExports / sizeof kExports[0];
static_assert(kExportCount == 6);

}  // namespace qv
