// The plug-in's two classes as the host learns them: the class table, its walk, and
// the exported entry points built on that walk.
#pragma once

#include <cstdint>

#include "host/abi.h"
#include "host/exports.h"

namespace qv {

// Called once per class of the table; a non-zero result stops the walk.
using ClassVisitor = int32_t (*)(const Guid& class_id, uint32_t class_version,
                                 uint32_t instance_size, CreateRoutine create,
                                 DestroyRoutine destroy, void* context);
// Called once per interface of a class; a non-zero result stops the walk.
using InterfaceVisitor = int32_t (*)(const Guid& class_id, uint32_t class_version,
                                     const Guid& interface_id, uint32_t interface_version,
                                     InterfaceCreator creator, void* context);

// Visits the classes in table order, each class followed by its interface. With a
// filter only the class of that id is visited. Returns the first non-zero visitor
// result, or 0; a null visitor counts as one that gives 0.
int32_t ClassTableWalk(const Guid* class_filter, ClassVisitor class_visitor,
                       InterfaceVisitor interface_visitor, void* context);

}  // namespace qv

// The exported entry points, by name and with the host's calling convention. Each is
// checked against the type that host/exports.h gives it.
extern "C" {
int32_t QV_CALL DllGetClassForm(const qv::Guid* class_id, uint32_t* instance_size,
                                qv::CreateRoutine* create, qv::DestroyRoutine* destroy) noexcept;
int32_t QV_CALL DllGetClassInfo(qv::HostAllocator* allocator, qv::ClassTableEntry** table) noexcept;
int32_t QV_CALL DllGetInterface(qv::InstanceHeader* instance, const qv::Guid* class_id,
                                const qv::Guid* interface_id, void** out) noexcept;
int32_t QV_CALL DllGetClassObject(void* unused1, void* unused2, void* unused3) noexcept;
int32_t QV_CALL DllCanUnloadNow() noexcept;
}
