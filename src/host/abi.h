// The binary interface between the Korimbo host and the plug-in: the values and
// records the host passes, the host's tables of operations that the plug-in calls,
// and the layouts of the objects that the plug-in hands back.
//
// Every table is a plain struct of function pointers whose first argument is the
// object the table belongs to. Slots count from 0; reserved slots are written out so
// that every position stays visible. Nothing here throws, and nothing here is owned
// by C++: lifetimes follow the rules written on each slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The calling convention of every host operation and every export: __stdcall on
// 32-bit Windows (the host's COM convention), the platform default elsewhere.
#if defined(_WIN32) && !defined(_WIN64)
#define QV_CALL __stdcall
#else
#define QV_CALL
#endif

namespace qv {

// Status codes of the frame and of the dispatcher.
inline constexpr int32_t kStatusOk = 0;
inline constexpr int32_t kStatusNoMemory = static_cast<int32_t>(0x80040002u);
inline constexpr int32_t kStatusObjectsAlive = static_cast<int32_t>(0x80040003u);
inline constexpr int32_t kStatusNoInterface = static_cast<int32_t>(0x80040004u);
inline constexpr int32_t kStatusNoClass = static_cast<int32_t>(0x80040005u);
inline constexpr int32_t kStatusUnknownMethod = static_cast<int32_t>(0x80040bc9u);

// A 16-byte id in the usual layout: the first three groups little-endian.
struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

// Compared as four 32-bit words.
inline bool SameGuid(const Guid& a, const Guid& b) {
  uint32_t wa[4];
  uint32_t wb[4];
  std::memcpy(wa, &a, sizeof wa);
  std::memcpy(wb, &b, sizeof wb);
  return wa[0] == wb[0] && wa[1] == wb[1] && wa[2] == wb[2] && wa[3] == wb[3];
}

// Ids of the classes and interfaces, and the version of every one of them.
inline constexpr uint32_t kClassVersion = 0x03000140;
inline constexpr Guid kRegistrationClassId = {
    0xAD575307,
    0x0003,
    0xF441,
    {0x00, 0x00, 0x08, 0x00, 0x07, 0x57, 0xFC, 0x90}};  // RegistrationClass
inline constexpr Guid kRegistrationInterfaceId = {
    0xAC3E7803,
    0x0002,
    0x8FE5,
    {0x00, 0x00, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};  // RegistrationInterface
inline constexpr Guid kScriptClassId = {
    0xAD575307, 0x0003, 0xF443, {0x00, 0x00, 0x08, 0x00, 0x07, 0x57, 0xFC, 0x90}};  // ScriptClass
inline constexpr Guid kScriptInterfaceId = {
    0xAC401FB6,
    0x0001,
    0xF9B0,
    {0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26}};  // ScriptInterface
inline constexpr Guid kHeldInterfaceId = {
    0xAC96CF89,
    0x0045,
    0x5879,
    {0x00, 0x00, 0x00, 0x40, 0x10, 0x50, 0x23, 0xFB}};  // held by script objects, otherwise unused
inline constexpr Guid kAppInfoInterfaceId = {
    0xACC7E2B8,
    0x000A,
    0xB4D0,
    {0x00, 0x00, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};  // application information
inline constexpr Guid kVariablesProviderId = {
    0x73D73CFA,
    0x54E9,
    0x11CF,
    {0x96, 0x7F, 0x08, 0x00, 0x07, 0xEF, 0x54, 0x49}};  // gives the variables interface
inline constexpr Guid kValueInterfaceId = {
    0x151A5780, 0x32BD, 0x11D0, {0x81, 0x51, 0x00, 0xAA, 0x00, 0x5F, 0x3C, 0x08}};  // values
inline constexpr Guid kClassFactoryId = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};  // class factory

// The host's opaque value: two 32-bit words. The plug-in copies it and passes its
// address to host operations; it never reads the bytes.
struct HostValue {
  uint32_t word[2];
};

// The host's record of one script call. The host fills and owns it.
struct CallRecord {
  uint32_t host_field0;   // not read by the plug-in
  uint32_t host_field1;   // not read by the plug-in
  uint32_t method_index;  // 0 for "new", 1 to 55 for the script functions
  HostValue result;       // written through IntegerToValue / StringToValue
  // The host's own word. The plug-in never reads it: it is not known to hold an argument
  // count, so every argument that a function declares is read by position.
  uint32_t host_private;
  HostValue* arguments;  // argument 1 first, as many as the function declares
};

// ---------------------------------------------------------------------------
// Value operations. Implemented by the host; the script object keeps the interface.

struct HostValueInterface;
struct HostValueOps {
  void* reserved0;
  void* reserved1;
  void* reserved2;
  void* reserved3;
  void* reserved4;
  void* reserved5;
  void* reserved6;
  // 7: frees a value made by StringToValue (or IntegerToValue).
  int32_t(QV_CALL* ReleaseValue)(HostValueInterface* self, HostValue* value);
  // 8: the value as a signed 32-bit integer.
  int32_t(QV_CALL* GetValueInteger)(HostValueInterface* self, HostValue* value, int32_t* out);
  void* reserved9;
  void* reserved10;
  // 11: characters of the value's text, without the NUL.
  int32_t(QV_CALL* GetValueTextLength)(HostValueInterface* self, HostValue* value,
                                       uint32_t* out_length);
  // 12: copies the text, NUL-terminated, into a buffer of `capacity` bytes.
  int32_t(QV_CALL* GetValueText)(HostValueInterface* self, HostValue* value, char* buffer,
                                 uint32_t capacity);
  void* reserved13;
  void* reserved14;
  void* reserved15;
  void* reserved16;
  // 17: makes an integer value (booleans too); the caller owns it.
  int32_t(QV_CALL* IntegerToValue)(HostValueInterface* self, int32_t n, HostValue* out);
  void* reserved18;
  void* reserved19;
  // 20: makes a string value holding a copy of `text`; the caller owns it.
  int32_t(QV_CALL* StringToValue)(HostValueInterface* self, const char* text, HostValue* out);
};
struct HostValueInterface {
  const HostValueOps* ops;
};

// ---------------------------------------------------------------------------
// Variable and expression operations. Implemented by the host.

struct HostVariablesInterface;
struct HostVariablesOps {
  void* reserved0;
  void* reserved1;
  void* reserved2;
  void* reserved3;
  void* reserved4;
  // 5: evaluates expression text. The value written to `out` stays the host's. The
  // plug-in passes 0 for `zero` and never reads the two words. Non-zero on failure.
  int32_t(QV_CALL* EvalExpression)(HostVariablesInterface* self, const char* expression,
                                   HostValue* out, int32_t zero, uint32_t* word1, uint32_t* word2);
  void* reserved6;
  // 7: reads a variable; the value written to `out` stays the host's.
  int32_t(QV_CALL* GetVariable)(HostVariablesInterface* self, const char* name, int32_t zero,
                                HostValue* out);
  // 8: assigns `value` to a variable (the host copies it); the plug-in passes 0 and 1.
  int32_t(QV_CALL* SetVariable)(HostVariablesInterface* self, const char* name, int32_t zero,
                                int32_t one, HostValue* value);
};
struct HostVariablesInterface {
  const HostVariablesOps* ops;
};

// ---------------------------------------------------------------------------
// Application information. Item 1: application kind, 5: product, 6: version.

struct HostAppInfoInterface;
struct HostAppInfoOps {
  void* reserved0;
  void* reserved1;
  void* reserved2;
  // 3: fills `buffer` (of `size` bytes) with the item's text; non-zero when the item
  // is not available.
  int32_t(QV_CALL* GetAppInfo)(HostAppInfoInterface* self, int32_t item, char* buffer,
                               int32_t size);
};
struct HostAppInfoInterface {
  const HostAppInfoOps* ops;
};

// ---------------------------------------------------------------------------
// Interfaces shared by all COM-style objects: query, add a reference, release.

struct HostUnknown;
struct HostUnknownOps {
  // 0: the interface with id `iid`, with a reference added, into `out`.
  int32_t(QV_CALL* Query)(HostUnknown* self, const Guid* iid, void** out);
  // 1 and 2: the new reference count.
  uint32_t(QV_CALL* AddRef)(HostUnknown* self);
  uint32_t(QV_CALL* Release)(HostUnknown* self);
};
struct HostUnknown {
  const HostUnknownOps* ops;
};

// The service provider of an instance (third field of the header).
struct HostServiceProvider;
struct HostServiceProviderOps {
  // 0: status 0 and the host interface with id `iid` (one reference, the caller's).
  int32_t(QV_CALL* QueryService)(HostServiceProvider* self, const Guid* iid, void** out);
  // 1 and 2: add a reference, release.
  uint32_t(QV_CALL* AddRef)(HostServiceProvider* self);
  uint32_t(QV_CALL* Release)(HostServiceProvider* self);
};
struct HostServiceProvider {
  const HostServiceProviderOps* ops;
};

// The host's allocator (fourth field of the header; also passed to DllGetClassInfo).
struct HostAllocator;
struct HostAllocatorOps {
  int32_t(QV_CALL* Query)(HostAllocator* self, const Guid* iid, void** out);
  uint32_t(QV_CALL* AddRef)(HostAllocator* self);
  uint32_t(QV_CALL* Release)(HostAllocator* self);
  // 3: a block of `size` bytes, or null.
  void*(QV_CALL* Allocate)(HostAllocator* self, uint32_t size);
  // 4: returns a block that Allocate gave.
  void(QV_CALL* Free)(HostAllocator* self, void* block);
};
struct HostAllocator {
  const HostAllocatorOps* ops;
};

// The interface {73D73CFA-...} that gives the variables interface.
struct HostVariablesProvider;
struct HostVariablesProviderOps {
  int32_t(QV_CALL* Query)(HostVariablesProvider* self, const Guid* iid, void** out);
  uint32_t(QV_CALL* AddRef)(HostVariablesProvider* self);
  uint32_t(QV_CALL* Release)(HostVariablesProvider* self);
  // 3: status 0 and the variables interface (one reference, the caller's).
  int32_t(QV_CALL* GetVariablesInterface)(HostVariablesProvider* self, void** out);
};
struct HostVariablesProvider {
  const HostVariablesProviderOps* ops;
};

// The attribute store of a class, given by the registration interface.
struct HostAttributeStore;
struct HostAttributeStoreOps {
  int32_t(QV_CALL* Query)(HostAttributeStore* self, const Guid* iid, void** out);
  uint32_t(QV_CALL* AddRef)(HostAttributeStore* self);
  uint32_t(QV_CALL* Release)(HostAttributeStore* self);
  void* reserved3;
  void* reserved4;
  void* reserved5;
  // 6: puts an entry; the host copies what it keeps.
  int32_t(QV_CALL* PutEntry)(HostAttributeStore* self, int32_t kind, const void* data, int32_t size,
                             const char* key);
};
struct HostAttributeStore {
  const HostAttributeStoreOps* ops;
};

// The host's registration interface, given to Register.
struct HostRegistration;
struct HostRegistrationOps {
  int32_t(QV_CALL* Query)(HostRegistration* self, const Guid* iid, void** out);
  uint32_t(QV_CALL* AddRef)(HostRegistration* self);
  uint32_t(QV_CALL* Release)(HostRegistration* self);
  void* reserved3;
  void* reserved4;
  void* reserved5;
  void* reserved6;
  // 7: status 0 and the attribute store of the class `clsid` for interface `iid`.
  int32_t(QV_CALL* GetAttributeStore)(HostRegistration* self, void* registration_handle,
                                      const Guid* clsid, const Guid* iid, HostAttributeStore** out);
};
struct HostRegistration {
  const HostRegistrationOps* ops;
};

// ---------------------------------------------------------------------------
// Instances. The host allocates every instance with the size the class reports and
// fills its 24-byte header; the plug-in's own fields follow it.

struct InstanceHeader {
  const HostUnknownOps* ops;      // the instance's own query, add-reference, release
  void* host_field1;              // the host's
  HostServiceProvider* services;  // gives the host interfaces by id
  HostAllocator* allocator;       // where interface objects are allocated
  void* host_field4;              // the host's
  void* host_field5;              // the host's
};

// A ScriptClass instance: the header and the five host interfaces it holds.
struct ScriptInstance {
  InstanceHeader header;
  HostUnknown* held;                          // {AC96CF89-...}: held and released only
  HostAppInfoInterface* app_info;             // {ACC7E2B8-...}
  HostVariablesProvider* variables_provider;  // {73D73CFA-...}: gives `variables`
  HostVariablesInterface* variables;
  HostValueInterface* values;  // {151A5780-...}
};

// The plug-in's interface objects (RegistrationInterface, ScriptInterface).
struct InterfaceObject;
struct RegistrationOps {
  int32_t(QV_CALL* Query)(InterfaceObject* self, const Guid* iid, void** out);
  uint32_t(QV_CALL* AddRef)(InterfaceObject* self);
  uint32_t(QV_CALL* Release)(InterfaceObject* self);
  int32_t(QV_CALL* Register)(InterfaceObject* self, HostRegistration* registration,
                             void* registration_handle);
};
struct ScriptOps {
  int32_t(QV_CALL* Query)(InterfaceObject* self, const Guid* iid, void** out);
  uint32_t(QV_CALL* AddRef)(InterfaceObject* self);
  uint32_t(QV_CALL* Release)(InterfaceObject* self);
  int32_t(QV_CALL* Call)(InterfaceObject* self, CallRecord* record);
};
struct InterfaceObject {
  const void* ops;        // RegistrationOps or ScriptOps
  InstanceHeader* owner;  // the owning instance
  uint32_t ref_count;
};

// Routines handed to the host by DllGetClassForm and DllGetInterface.
using CreateRoutine = int32_t(QV_CALL*)(InstanceHeader* instance);
using DestroyRoutine = void(QV_CALL*)(InstanceHeader* instance);
using InterfaceCreator = int32_t(QV_CALL*)(InstanceHeader* instance, void** out);

// One 40-byte entry of the class table that DllGetClassInfo gives.
struct ClassTableEntry {
  Guid id;             // the class id
  uint32_t version;    // 0x03000140
  Guid second_id;      // the class-factory id, or the interface id
  uint32_t last_word;  // 1 for a class entry, 0x03000140 for an interface entry
};

// The record sent with window message 0x6000: create the presentation object.
struct PresentationObjectRequest {
  uint32_t size;            // 44 on 32-bit builds
  const char* module_path;  // full path of the plug-in's module file
  const char* callback;     // "QVProc"
  uint32_t reserved[8];
};

// Layouts the host relies on, as laid out by a 32-bit build.
#define QV_ABI_SIZE(T, size32) \
  static_assert(sizeof(void*) != 4 || sizeof(T) == (size32), "ABI size of " #T)
#define QV_ABI_OFFSET(T, field, offset32)                               \
  static_assert(sizeof(void*) != 4 || offsetof(T, field) == (offset32), \
                "ABI offset of " #T "." #field)

static_assert(sizeof(Guid) == 16);
static_assert(sizeof(HostValue) == 8);
static_assert(sizeof(ClassTableEntry) == 40);
static_assert(offsetof(ClassTableEntry, second_id) == 20);
static_assert(offsetof(ClassTableEntry, last_word) == 36);
QV_ABI_SIZE(CallRecord, 28);
QV_ABI_OFFSET(CallRecord, method_index, 8);
QV_ABI_OFFSET(CallRecord, result, 12);
QV_ABI_OFFSET(CallRecord, host_private, 20);
QV_ABI_OFFSET(CallRecord, arguments, 24);
QV_ABI_SIZE(InstanceHeader, 24);
QV_ABI_OFFSET(InstanceHeader, services, 8);
QV_ABI_OFFSET(InstanceHeader, allocator, 12);
QV_ABI_SIZE(ScriptInstance, 44);
QV_ABI_OFFSET(ScriptInstance, held, 24);
QV_ABI_OFFSET(ScriptInstance, values, 40);
QV_ABI_SIZE(InterfaceObject, 12);
QV_ABI_OFFSET(InterfaceObject, ref_count, 8);
QV_ABI_SIZE(PresentationObjectRequest, 44);
QV_ABI_OFFSET(PresentationObjectRequest, module_path, 4);
QV_ABI_OFFSET(PresentationObjectRequest, callback, 8);
QV_ABI_OFFSET(PresentationObjectRequest, reserved, 12);
QV_ABI_OFFSET(HostValueOps, ReleaseValue, 7 * 4);
QV_ABI_OFFSET(HostValueOps, GetValueInteger, 8 * 4);
QV_ABI_OFFSET(HostValueOps, GetValueTextLength, 11 * 4);
QV_ABI_OFFSET(HostValueOps, GetValueText, 12 * 4);
QV_ABI_OFFSET(HostValueOps, IntegerToValue, 17 * 4);
QV_ABI_OFFSET(HostValueOps, StringToValue, 20 * 4);
QV_ABI_OFFSET(HostVariablesOps, EvalExpression, 5 * 4);
QV_ABI_OFFSET(HostVariablesOps, GetVariable, 7 * 4);
QV_ABI_OFFSET(HostVariablesOps, SetVariable, 8 * 4);
QV_ABI_OFFSET(HostAppInfoOps, GetAppInfo, 3 * 4);
QV_ABI_OFFSET(HostAllocatorOps, Allocate, 3 * 4);
QV_ABI_OFFSET(HostAllocatorOps, Free, 4 * 4);
QV_ABI_OFFSET(HostVariablesProviderOps, GetVariablesInterface, 3 * 4);
QV_ABI_OFFSET(HostRegistrationOps, GetAttributeStore, 7 * 4);
QV_ABI_OFFSET(HostAttributeStoreOps, PutEntry, 6 * 4);

// Slot positions hold on every build, whatever the pointer width.
static_assert(offsetof(HostValueOps, StringToValue) == 20 * sizeof(void*));
static_assert(offsetof(HostVariablesOps, SetVariable) == 8 * sizeof(void*));
static_assert(offsetof(HostRegistrationOps, GetAttributeStore) == 7 * sizeof(void*));
static_assert(offsetof(HostAttributeStoreOps, PutEntry) == 6 * sizeof(void*));

}  // namespace qv
