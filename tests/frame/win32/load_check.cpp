// Loads the built QVInt.x32 as the host does on Windows and drives its exports with
// the 32-bit layouts and the __stdcall convention: class forms (44 and 24 bytes), the
// class table, an interface object's references, Register and DllCanUnloadNow. Checks
// that every export takes its own arguments off the stack, and that the DLL_HEADER
// resources hold, byte for byte, the catalogue of the function table.
// Built with the mingw cross compiler (with src/script/function_table.cpp) and run
// under Wine by scripts/checks/win32-dll.
//
//   load_check PATH\QVInt.x32
#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/abi.h"
#include "host/exports.h"
#include "host/names.h"
#include "script/function_table.h"
#include "script/method_index.h"

// Calls `function` with `argument_count` zero words pushed and gives how many bytes the
// callee took off the stack on its return: 4 per argument for __stdcall, 0 for cdecl.
extern "C" uint32_t StackBytesTaken(const void* function,
                                    uint32_t argument_count) __asm__("qv_stack_bytes_taken");
// ESI keeps the stack pointer from before the pushes and EDI the one just before the call; both
// registers are preserved by the callee. The result is ESP after the call minus EDI: with two
// words pushed, a __stdcall callee gives 8 and a cdecl one 0. Restoring ESP from ESI then makes
// the return work whatever the callee took off.
__asm__(
    "  .text\n"
    "  .globl qv_stack_bytes_taken\n"
    "qv_stack_bytes_taken:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 8(%ebp), %eax\n"
    "  movl 12(%ebp), %ecx\n"
    "  movl %esp, %esi\n"
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  pushl $0\n"
    "  decl %ecx\n"
    "  jmp 1b\n"
    "2:\n"
    "  movl %esp, %edi\n"
    "  call *%eax\n"
    "  movl %esp, %eax\n"
    "  subl %edi, %eax\n"
    "  movl %esi, %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebp\n"
    "  ret\n");

namespace {

// Counts failed checks. It decides the exit status, and main also reads it to stop before using a
// pointer that a failed check has left unusable.
int g_failures = 0;

void Check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++g_failures;
}

uint32_t g_last_allocation = 0;
// Remembers only the latest size, so a check on it has to follow directly after the call that
// allocates. The block comes zeroed from calloc, and std::free is its counterpart.
void* QV_CALL Allocate(qv::HostAllocator*, uint32_t size) {
  g_last_allocation = size;
  return std::calloc(1, size);
}
void QV_CALL Free(qv::HostAllocator*, void* block) { std::free(block); }
int32_t QV_CALL NoQuery(qv::HostAllocator*, const qv::Guid*, void**) { return 1; }
uint32_t QV_CALL NoCount(qv::HostAllocator*) { return 1; }
const qv::HostAllocatorOps kAllocatorOps = {NoQuery, NoCount, NoCount, Allocate, Free};
qv::HostAllocator g_allocator = {&kAllocatorOps};

// Running totals, not a live count: a release does not lower the additions. Main compares the two
// totals at the end of the registration part.
uint32_t g_add_refs = 0;
uint32_t g_releases = 0;
int32_t QV_CALL InstanceQuery(qv::HostUnknown*, const qv::Guid*, void** out) {
  *out = nullptr;
  return qv::kStatusNoInterface;
}
uint32_t QV_CALL InstanceAddRef(qv::HostUnknown*) { return ++g_add_refs; }
uint32_t QV_CALL InstanceRelease(qv::HostUnknown*) { return ++g_releases; }
const qv::HostUnknownOps kInstanceOps = {InstanceQuery, InstanceAddRef, InstanceRelease};

std::string g_put_key;
std::string g_put_data;
// Both start at -1, so that a put with kind or size 0 can be told from no put at all.
int32_t g_put_kind = -1;
int32_t g_put_size = -1;
int32_t QV_CALL PutEntry(qv::HostAttributeStore*, int32_t kind, const void* data, int32_t size,
                         const char* key) {
  g_put_kind = kind;
  g_put_size = size;
  g_put_key = key;
  g_put_data = static_cast<const char*>(data);
  return 0;
}
const qv::HostAttributeStoreOps kStoreOps = {nullptr, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, PutEntry};
qv::HostAttributeStore g_store = {&kStoreOps};
int32_t QV_CALL GetAttributeStore(qv::HostRegistration*, void*, const qv::Guid* clsid,
                                  const qv::Guid* iid, qv::HostAttributeStore** out) {
  // A request with other identifiers gets status 5 and no store, so the Register check in main
  // also covers the identifiers passed.
  if (!qv::SameGuid(*clsid, qv::kScriptClassId) || !qv::SameGuid(*iid, qv::kScriptInterfaceId)) {
    return 5;
  }
  *out = &g_store;
  return 0;
}
const qv::HostRegistrationOps kRegistrationOps = {nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, GetAttributeStore};
qv::HostRegistration g_registration = {&kRegistrationOps};

// The host interfaces a script object acquires. Every one counts its releases; the
// value interface records the integer results it is asked to make.
uint32_t g_interface_releases = 0;
uint32_t g_app_info_calls = 0;
int32_t g_last_integer = -1;

int32_t QV_CALL AnyQuery(void*, const qv::Guid*, void** out) {
  *out = nullptr;
  return qv::kStatusNoInterface;
}
uint32_t QV_CALL AnyAddRef(void*) { return 2; }
uint32_t QV_CALL AnyRelease(void*) {
  // The five interfaces share this counter, so main can check the sum of the releases but not
  // which interface each one came from.
  ++g_interface_releases;
  return 1;
}
// The tables that use this declare their unused leading slots as plain pointers, so the function's
// type has to be dropped to store it there.
template <typename F>
void* Slot(F function) {
  return reinterpret_cast<void*>(function);
}

// Answers the three items a script object asks for and gives an empty string for others. snprintf
// cuts the text to the buffer size and still terminates it.
int32_t QV_CALL GetAppInfo(qv::HostAppInfoInterface*, int32_t item, char* buffer, int32_t size) {
  ++g_app_info_calls;
  const char* text = item == qv::kAppInfoKind      ? "KorimboApp"
                     : item == qv::kAppInfoProduct ? "Korimbo"
                     : item == qv::kAppInfoVersion ? "4.0.3"
                                                   : "";
  std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
  return 0;
}
const qv::HostAppInfoOps kAppInfoOps = {Slot(AnyQuery), Slot(AnyAddRef), Slot(AnyRelease),
                                        GetAppInfo};
qv::HostAppInfoInterface g_app_info = {&kAppInfoOps};

// The marker 0x1234 in the first word lets main see that the result really came through this
// function and was handed on to the call record.
int32_t QV_CALL IntegerToValue(qv::HostValueInterface*, int32_t n, qv::HostValue* out) {
  g_last_integer = n;
  out->word[0] = 0x1234;
  out->word[1] = static_cast<uint32_t>(n);
  return 0;
}
// The empty initialiser leaves the slots not named here null, so only the functions set below may
// be called through this table.
qv::HostValueOps MakeValueOps() {
  qv::HostValueOps ops{};
  ops.reserved0 = Slot(AnyQuery);
  ops.reserved1 = Slot(AnyAddRef);
  ops.reserved2 = Slot(AnyRelease);
  ops.IntegerToValue = IntegerToValue;
  return ops;
}
const qv::HostValueOps kValueOps = MakeValueOps();
qv::HostValueInterface g_values = {&kValueOps};

qv::HostVariablesOps MakeVariablesOps() {
  qv::HostVariablesOps ops{};
  ops.reserved0 = Slot(AnyQuery);
  ops.reserved1 = Slot(AnyAddRef);
  ops.reserved2 = Slot(AnyRelease);
  return ops;
}
const qv::HostVariablesOps kVariablesOps = MakeVariablesOps();
qv::HostVariablesInterface g_variables = {&kVariablesOps};

// The shared functions take an untyped first argument, so each is cast to the slot's type; the
// argument count and the calling convention are the same.
const qv::HostUnknownOps kHeldOps = {
    reinterpret_cast<int32_t(QV_CALL*)(qv::HostUnknown*, const qv::Guid*, void**)>(AnyQuery),
    reinterpret_cast<uint32_t(QV_CALL*)(qv::HostUnknown*)>(AnyAddRef),
    reinterpret_cast<uint32_t(QV_CALL*)(qv::HostUnknown*)>(AnyRelease)};
qv::HostUnknown g_held = {&kHeldOps};

int32_t QV_CALL GetVariablesInterface(qv::HostVariablesProvider*, void** out) {
  *out = &g_variables;
  return 0;
}
const qv::HostVariablesProviderOps kProviderOps = {
    reinterpret_cast<int32_t(QV_CALL*)(qv::HostVariablesProvider*, const qv::Guid*, void**)>(
        AnyQuery),
    reinterpret_cast<uint32_t(QV_CALL*)(qv::HostVariablesProvider*)>(AnyAddRef),
    reinterpret_cast<uint32_t(QV_CALL*)(qv::HostVariablesProvider*)>(AnyRelease),
    GetVariablesInterface};
qv::HostVariablesProvider g_provider = {&kProviderOps};

// Hands out four of the five interfaces by identifier. The fifth, the variables interface, is
// reached only through GetVariablesInterface of the provider given here.
int32_t QV_CALL QueryService(qv::HostServiceProvider*, const qv::Guid* iid, void** out) {
  *out = nullptr;
  if (qv::SameGuid(*iid, qv::kAppInfoInterfaceId)) *out = &g_app_info;
  if (qv::SameGuid(*iid, qv::kValueInterfaceId)) *out = &g_values;
  if (qv::SameGuid(*iid, qv::kHeldInterfaceId)) *out = &g_held;
  if (qv::SameGuid(*iid, qv::kVariablesProviderId)) *out = &g_provider;
  return *out != nullptr ? 0 : qv::kStatusNoInterface;
}
uint32_t QV_CALL ServicesCount(qv::HostServiceProvider*) { return 1; }
const qv::HostServiceProviderOps kServicesOps = {QueryService, ServicesCount, ServicesCount};
qv::HostServiceProvider g_services = {&kServicesOps};

// The bytes of a DLL_HEADER resource in language 1033; "missing" stands for none.
std::string CatalogueResource(HMODULE module, const char* name) {
  HRSRC found =
      FindResourceExA(module, "DLL_HEADER", name, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (found == nullptr) return "missing";
  const void* bytes = LockResource(LoadResource(module, found));
  if (bytes == nullptr) return "missing";
  // The length comes from the resource and not from a terminator, so zero bytes inside the data
  // are kept and compared too.
  return std::string(static_cast<const char*>(bytes), SizeofResource(module, found));
}

// Every record of the catalogue against the function table; names the first that differs.
void CheckCatalogue(HMODULE module) {
  // The name list is found under the integer identifier 1, while the records are found under the
  // names of their functions.
  Check(CatalogueResource(module, MAKEINTRESOURCEA(1)) == qv::CatalogueNameList(),
        "the DLL_HEADER name list holds the function table's names");
  std::string differing;
  for (const qv::FunctionSpec& function : qv::FunctionTable()) {
    std::string name(function.name);
    // Records are looked up under the function's name in capitals. The inner cast is needed
    // because toupper is undefined for negative char values.
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // An absent record comes back as the text "missing", which also differs from the expected
    // bytes, so it is reported in the same way as wrong contents.
    if (CatalogueResource(module, name.c_str()) != qv::CatalogueRecord(function.index)) {
      differing = name;
      break;
    }
  }
  const std::string what =
      differing.empty() ? "every DLL_HEADER record is the function table's, byte for byte"
                        : "DLL_HEADER record " + differing + " differs from the function table";
  Check(differing.empty(), what.c_str());
}

// Every export called with null arguments, which each of them refuses harmlessly.
void CheckStdcall(HMODULE module) {
  for (const qv::ExportEntry& row : qv::kExports) {
    const std::string name(row.name);
    const FARPROC address = GetProcAddress(module, name.c_str());
    // An export that cannot be found is passed over here; for the six that main uses, main has
    // already reported it and stopped.
    if (address == nullptr) continue;
    const uint32_t words = row.argument_words;
    // The table counts in words of 4 bytes: GetClassForm with its four arguments has to take 16
    // bytes off the stack.
    const uint32_t taken = StackBytesTaken(reinterpret_cast<const void*>(address), words);
    const std::string what = name + " takes its " + std::to_string(words * 4) +
                             " bytes of arguments off the stack (__stdcall); took " +
                             std::to_string(taken);
    Check(taken == words * 4, what.c_str());
  }
}

// An absent export is counted as a failure and comes back as a null pointer, so the caller must
// look at g_failures before calling through the result.
template <typename T>
T Export(HMODULE module, const char* name) {
  FARPROC address = GetProcAddress(module, name);
  Check(address != nullptr, name);
  return reinterpret_cast<T>(reinterpret_cast<void*>(address));
}

}  // namespace

// Exits with 2 on wrong usage, 1 if a check failed and 0 otherwise. The order matters: the
// registration object must be gone before the script object is made, since the unload checks cover
// the objects of the whole module.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: load_check QVInt.x32\n");
    return 2;
  }
  HMODULE module = LoadLibraryA(argv[1]);
  Check(module != nullptr, "LoadLibraryA");
  if (module == nullptr) return 1;
  const auto get_class_form = Export<qv::GetClassFormExport>(module, qv::kGetClassFormName);
  const auto get_class_info = Export<qv::GetClassInfoExport>(module, qv::kGetClassInfoName);
  const auto get_interface = Export<qv::GetInterfaceExport>(module, qv::kGetInterfaceName);
  const auto get_class_object = Export<qv::GetClassObjectExport>(module, qv::kGetClassObjectName);
  const auto can_unload_now = Export<qv::CanUnloadNowExport>(module, qv::kCanUnloadNowName);
  const auto proc = Export<qv::ProcExport>(module, qv::kProcName);
  // Going on with a null export would crash at the first call, so the run ends here.
  if (g_failures != 0) return 1;
  CheckStdcall(module);
  CheckCatalogue(module);

  uint32_t size = 0;
  qv::CreateRoutine create = nullptr;
  qv::DestroyRoutine destroy = nullptr;
  // The 44 bytes are the 24 of the instance header plus five interface pointers of 4 bytes each,
  // which holds only in a 32-bit build.
  Check(get_class_form(&qv::kScriptClassId, &size, &create, &destroy) == 0 && size == 44,
        "ScriptClass instances are 44 bytes");
  Check(get_class_form(&qv::kRegistrationClassId, &size, &create, &destroy) == 0 && size == 24,
        "RegistrationClass instances are 24 bytes");
  // This refused lookup gets the same create and destroy variables, and the code below calls the
  // RegistrationClass routines they still hold. A refusal therefore has to leave them as they
  // were.
  Check(get_class_form(&qv::kClassFactoryId, &size, &create, &destroy) == qv::kStatusNoClass,
        "an unknown class id gives 0x80040005");

  qv::ClassTableEntry* table = nullptr;
  // Five entries in 200 bytes makes 40 bytes each; entry 3 is the last one before the terminator.
  // The null test stands before the table is read.
  Check(get_class_info(&g_allocator, &table) == 0 && g_last_allocation == 200 && table != nullptr &&
            qv::SameGuid(table[3].second_id, qv::kScriptInterfaceId) && table[0].last_word == 1 &&
            table[1].last_word == qv::kClassVersion,
        "the class table is four entries and a terminator in 200 bytes");
  // The table was allocated through g_allocator and belongs to the caller, so it is freed here.
  std::free(table);

  // A RegistrationClass instance: the header is all it has.
  qv::InstanceHeader instance{};
  // The services pointer stays null, so creating a RegistrationClass instance must work without
  // asking the host for anything.
  instance.ops = &kInstanceOps;
  instance.allocator = &g_allocator;
  Check(create(&instance) == 0, "the RegistrationClass create routine");
  void* out = nullptr;
  Check(get_interface(&instance, &qv::kRegistrationClassId, &qv::kRegistrationInterfaceId, &out) ==
                0 &&
            out != nullptr && g_last_allocation == 12,
        "a RegistrationInterface object of 12 bytes");
  // The refused request is given the same out variable, and the object it already holds is used
  // below, so a refusal must not overwrite it.
  Check(get_interface(&instance, &qv::kScriptClassId, &qv::kRegistrationInterfaceId, &out) ==
            qv::kStatusNoInterface,
        "the wrong interface gives 0x80040004");
  // Below, out is dereferenced without a test, so any failure up to here ends the run.
  if (g_failures != 0) return 1;
  auto* object = static_cast<qv::InterfaceObject*>(out);
  const auto* ops = static_cast<const qv::RegistrationOps*>(object->ops);
  Check(ops->Register(object, &g_registration, nullptr) == 0 &&
            g_put_kind == qv::kMessageTableKind && g_put_size == qv::kMessageTableSize &&
            g_put_key == qv::kMessageTableKey && g_put_data == qv::MessageTable(),
        "Register puts the message table under msgTable");
  Check(can_unload_now() == qv::kStatusObjectsAlive, "DllCanUnloadNow refuses while alive");
  // The object starts with one reference. The addition makes two, the first release brings it back
  // to one and the second ends the object, after which it must not be touched.
  ops->AddRef(object);
  ops->Release(object);
  ops->Release(object);
  Check(can_unload_now() == 0, "DllCanUnloadNow agrees once released");
  // These totals are those of the instance and not of the interface object; being equal, they show
  // that the interface object has given back its hold on the instance.
  Check(g_add_refs == 3 && g_releases == 3, "three additions and three releases");
  destroy(&instance);

  // A ScriptClass instance: five host interfaces acquired and released, and two calls.
  Check(get_class_form(&qv::kScriptClassId, &size, &create, &destroy) == 0, "ScriptClass form");
  // The lookup just above has replaced create and destroy, which until then were the
  // RegistrationClass routines.
  qv::ScriptInstance script{};
  script.header.ops = &kInstanceOps;
  // Unlike the registration instance, this one needs the services, since creation asks them for
  // the host interfaces.
  script.header.services = &g_services;
  script.header.allocator = &g_allocator;
  Check(create(&script.header) == 0 && script.variables == &g_variables &&
            script.values == &g_values && g_app_info_calls == 3,
        "the ScriptClass create routine acquires the host interfaces and asks for three items");
  out = nullptr;
  Check(get_interface(&script.header, &qv::kScriptClassId, &qv::kScriptInterfaceId, &out) == 0 &&
            out != nullptr,
        "a ScriptInterface object");
  // A failed check does not stop the run, so the object is tested again before it is used.
  if (out != nullptr) {
    auto* script_object = static_cast<qv::InterfaceObject*>(out);
    const auto* script_ops = static_cast<const qv::ScriptOps*>(script_object->ops);
    qv::CallRecord record{};
    record.method_index = qv::method::kQVGetLastError;
    // As g_last_integer starts at -1, a 0 shows that the value interface was really asked to make
    // the result.
    Check(script_ops->Call(script_object, &record) == 0 && g_last_integer == 0 &&
              record.result.word[0] == 0x1234,
          "QVGetLastError through Call gives the integer 0");
    // The record is cleared first; otherwise the 0x1234 of the call before would still be in the
    // result and hide whether this call had written to it.
    record = qv::CallRecord{};
    record.method_index = 56;
    Check(script_ops->Call(script_object, &record) == qv::kStatusUnknownMethod &&
              record.result.word[0] == 0,
          "method index 56 gives 0x80040bc9 and leaves the result");
    // Gives back the only reference to the interface object; while it lives, the unload check
    // further down would be refused.
    script_ops->Release(script_object);
  }
  destroy(&script.header);
  Check(g_interface_releases == 5, "destruction releases the five host interfaces");
  Check(can_unload_now() == 0, "DllCanUnloadNow agrees after the script object");

  Check(get_class_object(nullptr, nullptr, nullptr) == qv::kStatusNoClass,
        "DllGetClassObject gives 0x80040005");
  Check(proc(nullptr, 5) == 0, "QVProc answers 0");
  // Comes last because the routines and operation tables used above lie inside the module and are
  // gone once it is unloaded.
  FreeLibrary(module);
  return g_failures == 0 ? 0 : 1;
}
