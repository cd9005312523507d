/*
 * Answers the host's questions about the plug-in's classes from one constant table. Each exported
 * query fills a small context and passes it with a visitor to ClassTableWalk, which offers the
 * matching rows until a visitor returns nonzero. The answer comes back through the context, not
 * through the walk's result. Listing the classes walks the table twice with the same visitors,
 * once to size the block and once to fill it. The unload answer rests on the count of live objects
 * instead.
 */
#include "frame/class_table.h"

#include <cstring>
#include <type_traits>

#include "frame/interface_objects.h"
#include "frame/script_object.h"

namespace qv {
namespace {

// One class with its single interface. `instance_size`, `create` and `destroy` belong together:
// the host is told the size along with the routines that work on an instance of it.
struct ClassRow {
  const Guid* class_id;
  uint32_t instance_size;
  CreateRoutine create;
  DestroyRoutine destroy;
  const Guid* interface_id;
  InterfaceCreator creator;
};

const ClassRow kClassTable[] = {
    {&kRegistrationClassId, sizeof(InstanceHeader), CreateRegistrationObject,
     DestroyRegistrationObject, &kRegistrationInterfaceId, CreateRegistrationInterface},
    {&kScriptClassId, sizeof(ScriptInstance), CreateScriptObject, DestroyScriptObject,
     &kScriptInterfaceId, CreateScriptInterface},
};

// A class entry is marked by this in its last word; an interface entry carries the
// interface version there.
constexpr uint32_t kClassEntryMark = 1;

// DllGetClassForm's visitor context.
struct FormQuery {
  uint32_t* instance_size;
  CreateRoutine* create;
  DestroyRoutine* destroy;
  // Needed as a separate flag because the three output pointers may all be null, which leaves no
  // other trace of a match.
  bool found;
};

// Writes only the outputs the caller asked for, then returns 1 to end the walk at this class.
int32_t WriteForm(const Guid&, uint32_t, uint32_t instance_size, CreateRoutine create,
                  DestroyRoutine destroy, void* context) {
  auto* query = static_cast<FormQuery*>(context);
  if (query->instance_size != nullptr) *query->instance_size = instance_size;
  if (query->create != nullptr) *query->create = create;
  if (query->destroy != nullptr) *query->destroy = destroy;
  query->found = true;
  return 1;
}

// DllGetInterface's visitor context.
struct InterfaceQuery {
  const Guid* wanted;
  // Stays null until an interface id matches, which is how DllGetInterface recognises a miss.
  InterfaceCreator creator;
};

int32_t FindCreator(const Guid&, uint32_t, const Guid& interface_id, uint32_t,
                    InterfaceCreator creator, void* context) {
  auto* query = static_cast<InterfaceQuery*>(context);
  if (!SameGuid(interface_id, *query->wanted)) return 0;
  query->creator = creator;
  return 1;
}

// DllGetClassInfo's visitor context: counts entries, or writes them when `next` is set.
struct TableWriter {
  uint32_t count;
  ClassTableEntry* next;
};

void PutEntry(TableWriter* writer, const Guid& first_id, uint32_t version, const Guid& second_id,
              uint32_t last_word) {
  // Counted in both passes; only the second one, with `next` set, goes on to write.
  ++writer->count;
  if (writer->next == nullptr) return;
  ClassTableEntry entry{};
  entry.id = first_id;
  entry.version = version;
  entry.second_id = second_id;
  entry.last_word = last_word;
  // The entry is built zeroed and copied whole, so that no field of the host's raw block is left
  // unset.
  std::memcpy(writer->next, &entry, sizeof entry);
  ++writer->next;
}

int32_t WriteClassEntry(const Guid& class_id, uint32_t class_version, uint32_t, CreateRoutine,
                        DestroyRoutine, void* context) {
  PutEntry(static_cast<TableWriter*>(context), class_id, class_version, kClassFactoryId,
           kClassEntryMark);
  return 0;
}

int32_t WriteInterfaceEntry(const Guid& class_id, uint32_t class_version, const Guid& interface_id,
                            uint32_t interface_version, InterfaceCreator, void* context) {
  PutEntry(static_cast<TableWriter*>(context), class_id, class_version, interface_id,
           interface_version);
  return 0;
}

}  // namespace

// Walks the rows in table order; a null `class_filter` admits them all, and either visitor may be
// null. Within a row the class visitor runs before the interface visitor, so a listing puts a
// class entry directly ahead of its interface entry. The first nonzero visitor result ends the
// walk and is returned; 0 means it ran to the end.
int32_t ClassTableWalk(const Guid* class_filter, ClassVisitor class_visitor,
                       InterfaceVisitor interface_visitor, void* context) {
  for (const ClassRow& row : kClassTable) {
    if (class_filter != nullptr && !SameGuid(*class_filter, *row.class_id)) continue;
    if (class_visitor != nullptr) {
      const int32_t stop = class_visitor(*row.class_id, kClassVersion, row.instance_size,
                                         row.create, row.destroy, context);
      if (stop != 0) return stop;
    }
    if (interface_visitor != nullptr) {
      const int32_t stop = interface_visitor(*row.class_id, kClassVersion, *row.interface_id,
                                             kClassVersion, row.creator, context);
      if (stop != 0) return stop;
    }
  }
  return 0;
}

}  // namespace qv

extern "C" {

// For an unknown class the outputs are left as they were, so the caller must look at the status
// before using them.
int32_t QV_CALL DllGetClassForm(const qv::Guid* class_id, uint32_t* instance_size,
                                qv::CreateRoutine* create, qv::DestroyRoutine* destroy) noexcept {
  if (class_id == nullptr) return qv::kStatusNoClass;
  qv::FormQuery query{instance_size, create, destroy, false};
  qv::ClassTableWalk(class_id, qv::WriteForm, nullptr, &query);
  return query.found ? qv::kStatusOk : qv::kStatusNoClass;
}

int32_t QV_CALL DllGetClassInfo(qv::HostAllocator* allocator,
                                qv::ClassTableEntry** table) noexcept {
  if (table == nullptr) return qv::kStatusNoMemory;
  *table = nullptr;
  // Checked after `*table` is cleared, so that a failure from here on leaves the caller with null
  // and not a stale pointer.
  if (allocator == nullptr) return qv::kStatusNoMemory;
  qv::TableWriter counter{0, nullptr};
  qv::ClassTableWalk(nullptr, qv::WriteClassEntry, qv::WriteInterfaceEntry, &counter);
  // One extra slot holds the terminator: two rows give two entries each, so count is 4 and the
  // block has room for 5.
  const uint32_t bytes = (counter.count + 1) * static_cast<uint32_t>(sizeof(qv::ClassTableEntry));
  // The block comes from the host's allocator and is handed over through `table`; nothing here
  // keeps or frees it.
  void* block = allocator->ops->Allocate(allocator, bytes);
  if (block == nullptr) return qv::kStatusNoMemory;
  auto* entries = static_cast<qv::ClassTableEntry*>(block);
  *table = entries;
  qv::TableWriter writer{0, entries};
  qv::ClassTableWalk(nullptr, qv::WriteClassEntry, qv::WriteInterfaceEntry, &writer);
  // After the second walk `next` points just past the last real entry, at the spare slot; the
  // all-zero entry there marks the end, as the count is not returned.
  const qv::ClassTableEntry terminator{};
  std::memcpy(writer.next, &terminator, sizeof terminator);
  return qv::kStatusOk;
}

int32_t QV_CALL DllGetInterface(qv::InstanceHeader* instance, const qv::Guid* class_id,
                                const qv::Guid* interface_id, void** out) noexcept {
  if (class_id == nullptr || interface_id == nullptr) return qv::kStatusNoInterface;
  qv::InterfaceQuery query{interface_id, nullptr};
  qv::ClassTableWalk(class_id, nullptr, qv::FindCreator, &query);
  if (query.creator == nullptr) return qv::kStatusNoInterface;
  // The creator's own status becomes the result, so a found interface can still end in a failure.
  return query.creator(instance, out);
}

// Refuses whatever the arguments are; interfaces are obtained through DllGetInterface.
int32_t QV_CALL DllGetClassObject(void*, void*, void*) noexcept { return qv::kStatusNoClass; }

int32_t QV_CALL DllCanUnloadNow() noexcept {
  return qv::LiveObjectCount() == 0 ? qv::kStatusOk : qv::kStatusObjectsAlive;
}

}  // extern "C"

// A noexcept function converts to the host's pointer type only when the parameters,
// result and calling convention are the same.
static_assert(std::is_convertible_v<decltype(&DllGetClassForm), qv::GetClassFormExport>);
static_assert(std::is_convertible_v<decltype(&DllGetClassInfo), qv::GetClassInfoExport>);
static_assert(std::is_convertible_v<decltype(&DllGetInterface), qv::GetInterfaceExport>);
static_assert(std::is_convertible_v<decltype(&DllGetClassObject), qv::GetClassObjectExport>);
static_assert(std::is_convertible_v<decltype(&DllCanUnloadNow), qv::CanUnloadNowExport>);
