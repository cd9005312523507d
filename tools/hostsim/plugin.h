// The host's side of the plug-in protocol: a plug-in library loaded by path and driven
// through its exported entry points only, as the Korimbo host drives it. Instances are
// allocated through the Host's allocator with a header the host fills; interfaces are
// asked for by id; Register puts into the Host's attribute store.
//
// Every step can be made to fail with Host::Fail: "Load" (by path), "DllGetClassInfo",
// "DllGetClassForm", "DllGetInterface" and "CreateInstance" (by class name:
// "RegistrationClass", "ScriptClass" or "unknown"), "DllGetClassObject",
// "DllCanUnloadNow", "Register", "QVProc" (by message number in decimal). A failed step
// gives the fault's status without calling the plug-in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/abi.h"
#include "host/exports.h"
#include "hostsim/hostsim.h"

namespace hostsim {

// The exports, resolved by name.
struct PluginExports {
  qv::GetClassFormExport get_class_form;
  qv::GetClassInfoExport get_class_info;
  qv::GetInterfaceExport get_interface;
  qv::GetClassObjectExport get_class_object;
  qv::CanUnloadNowExport can_unload_now;
  qv::ProcExport proc;
};

// What DllGetClassInfo gave: the entries before the terminator, the terminator, and
// the size of the block the plug-in allocated for them (freed by the loader).
struct ClassTable {
  int32_t status = 0;
  std::vector<qv::ClassTableEntry> entries;
  qv::ClassTableEntry terminator{};
  uint32_t block_size = 0;
};

struct ClassForm {
  int32_t status = 0;
  uint32_t instance_size = 0;
  qv::CreateRoutine create = nullptr;
  qv::DestroyRoutine destroy = nullptr;
};

// An instance as the host made it. `create_status` is what the create routine gave;
// the instance lives (and must be destroyed) even when it is not 0.
struct PluginInstance {
  qv::InstanceHeader* header = nullptr;
  qv::Guid class_id{};
  uint32_t size = 0;
  qv::DestroyRoutine destroy = nullptr;
  int32_t create_status = 0;
  // The ScriptClass layout over the same block (null for other classes).
  qv::ScriptInstance* script() const;
};

class Plugin {
  struct Token {};  // only Load makes plug-ins

 public:
  Plugin(Token, Host& host, std::string path, void* library, const PluginExports& exports);
  // Loads the library at `path` and resolves its six exports. Null on failure, with
  // `error` naming the file and the reason (the system loader's, or the missing export).
  static std::unique_ptr<Plugin> Load(Host& host, const std::string& path, std::string* error);
  // Destroys the instances still alive and unloads the library.
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  const PluginExports& exports() const { return exports_; }
  const std::string& path() const { return path_; }

  ClassTable GetClassTable();
  ClassForm GetClassForm(const qv::Guid& class_id);

  // Allocates the class's instance size through the Host's allocator, fills the
  // header, calls the create routine. Null (with `status`) when the class is unknown or
  // the allocation fails; otherwise the instance, `status` the create routine's.
  PluginInstance* CreateInstance(const qv::Guid& class_id, int32_t* status = nullptr);
  // Calls the destroy routine and frees the block.
  void DestroyInstance(PluginInstance* instance);
  // References that the plug-in added to and released from an instance.
  References InstanceReferences(const PluginInstance* instance) const;

  int32_t GetInterface(PluginInstance* instance, const qv::Guid& interface_id, void** out);
  int32_t GetInterface(PluginInstance* instance, const qv::Guid& class_id,
                       const qv::Guid& interface_id, void** out);
  // Makes a RegistrationClass instance, gets its interface and calls Register with the
  // Host's registration; releases and destroys them again. Register's status.
  int32_t Register();
  // The text put under "msgTable" by the last Register, if any.
  std::optional<std::string> MessageTable() const;

  // Script objects: a ScriptClass instance with its ScriptInterface.
  struct ScriptObject {
    PluginInstance* instance = nullptr;
    qv::InterfaceObject* script = nullptr;
  };
  // Null members when a step failed; `status` says which status it gave.
  ScriptObject OpenScriptObject(int32_t* status = nullptr);
  // Releases the interface and destroys the instance.
  void CloseScriptObject(ScriptObject& object);
  static int32_t Call(qv::InterfaceObject* script, qv::CallRecord* record);
  static uint32_t AddRef(qv::InterfaceObject* object);
  static uint32_t Release(qv::InterfaceObject* object);

  int32_t GetClassObject();
  int32_t CanUnloadNow();
  int32_t Proc(void* record, uint32_t message);

 private:
  std::optional<int32_t> Fault(const char* op, const std::string& subject);
  int32_t QueryInstance(qv::InstanceHeader* header, const qv::Guid* iid, void** out);

  Host& host_;
  std::string path_;
  void* library_;
  PluginExports exports_;
  std::vector<std::unique_ptr<PluginInstance>> instances_;
};

// "RegistrationClass", "ScriptClass" or "unknown".
std::string ClassName(const qv::Guid& class_id);

}  // namespace hostsim
