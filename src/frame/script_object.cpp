#include "frame/script_object.h"

#include <algorithm>
#include <cstring>

#include "frame/module_entry.h"
#include "host/names.h"
#include "script/session.h"
#include "store/session_state.h"

namespace qv {
namespace {

// The texts the host check compares the application-information items with.
constexpr uint32_t kAppInfoBufferSize = 64;
constexpr const char* kLanOnlyKind = "Korim";
constexpr const char* kWebProduct = "Korimbo";
constexpr const char* kFirstWebVersion = "4.0.3";

ScriptInstance* AsScriptInstance(InstanceHeader* instance) {
  return reinterpret_cast<ScriptInstance*>(instance);
}

// Releases a host interface through the third slot of its table, which every host
// interface has (query, add a reference, release).
void ReleaseHostInterface(void* host_interface) {
  if (host_interface == nullptr) return;
  auto* unknown = static_cast<HostUnknown*>(host_interface);
  unknown->ops->Release(unknown);
}

template <typename T>
int32_t QueryHostService(HostServiceProvider* services, const Guid& id, T** field) {
  void* found = nullptr;
  const int32_t status = services->ops->QueryService(services, &id, &found);
  if (status == kStatusOk) *field = static_cast<T*>(found);
  return status;
}

// Steps of the acquisition in the host's order; stops at the first failing status.
int32_t AcquireHostInterfaces(ScriptInstance* script) {
  HostServiceProvider* services = script->header.services;
  if (services == nullptr) return kStatusNoInterface;
  int32_t status = QueryHostService(services, kAppInfoInterfaceId, &script->app_info);
  if (status != kStatusOk) return status;
  status = QueryHostService(services, kValueInterfaceId, &script->values);
  if (status != kStatusOk) return status;
  status = QueryHostService(services, kHeldInterfaceId, &script->held);
  if (status != kStatusOk) return status;
  status = QueryHostService(services, kVariablesProviderId, &script->variables_provider);
  if (status != kStatusOk) return status;
  HostVariablesProvider* provider = script->variables_provider;
  if (provider == nullptr) return kStatusNoInterface;
  void* variables = nullptr;
  status = provider->ops->GetVariablesInterface(provider, &variables);
  if (status == kStatusOk) script->variables = static_cast<HostVariablesInterface*>(variables);
  return status;
}

// One item into `buffer` (always NUL-terminated); false when the host has no such item.
bool ReadAppInfo(HostAppInfoInterface* app_info, int32_t item, char (&buffer)[kAppInfoBufferSize]) {
  std::memset(buffer, 0, sizeof buffer);
  const int32_t status =
      app_info->ops->GetAppInfo(app_info, item, buffer, static_cast<int32_t>(sizeof buffer));
  buffer[sizeof buffer - 1] = '\0';
  return status == kStatusOk;
}

}  // namespace

bool HostCheck(const ScriptInstance* instance) {
  if (instance == nullptr || instance->app_info == nullptr) return false;
  HostAppInfoInterface* app_info = instance->app_info;
  char text[kAppInfoBufferSize];
  if (ReadAppInfo(app_info, kAppInfoKind, text) && std::strcmp(text, kLanOnlyKind) == 0) {
    return true;
  }
  if (ReadAppInfo(app_info, kAppInfoProduct, text) && std::strcmp(text, kWebProduct) != 0) {
    return true;
  }
  if (!ReadAppInfo(app_info, kAppInfoVersion, text)) return false;
  return std::strcmp(text, kFirstWebVersion) < 0;
}

int32_t QV_CALL CreateScriptObject(InstanceHeader* instance) noexcept {
  if (instance == nullptr) return kStatusNoInterface;
  ScriptInstance* script = AsScriptInstance(instance);
  script->held = nullptr;
  script->app_info = nullptr;
  script->variables_provider = nullptr;
  script->variables = nullptr;
  script->values = nullptr;
  const int32_t status = AcquireHostInterfaces(script);
  ScriptObjectCreated(script);
  // The hooks reset paths, which may run out of memory: the object is made all the same.
  try {
    if (status == kStatusOk) SessionStartHook(ModuleHandle());
  } catch (...) {
  }
  SetLanOnly(HostCheck(script));
  return status;
}

void QV_CALL DestroyScriptObject(InstanceHeader* instance) noexcept {
  try {
    SessionStopHook();
  } catch (...) {
  }
  if (instance == nullptr) return;
  ScriptInstance* script = AsScriptInstance(instance);
  ReleaseHostInterface(script->app_info);
  ReleaseHostInterface(script->values);
  ReleaseHostInterface(script->held);
  ReleaseHostInterface(script->variables);
  // The provider's table names its release slot with the provider's own type: call it
  // through that type, as the host declared the function.
  if (HostVariablesProvider* provider = script->variables_provider) {
    provider->ops->Release(provider);
  }
  script->app_info = nullptr;
  script->values = nullptr;
  script->held = nullptr;
  script->variables = nullptr;
  script->variables_provider = nullptr;
  ScriptObjectDestroyed(script);
}

int32_t QV_CALL CreateRegistrationObject(InstanceHeader*) noexcept { return kStatusOk; }

void QV_CALL DestroyRegistrationObject(InstanceHeader*) noexcept {}

}  // namespace qv
