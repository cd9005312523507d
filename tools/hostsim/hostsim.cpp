/*
 * Sets up and tears down the state of the in-process host and decides when a call is made to fail.
 * Impl ties its interface objects to their operation tables and to itself; Host owns the Impl,
 * opens the window and seeds the starting variables. Fail queues faults, and TakeFault uses them
 * up in the order they were set.
 */
#include "hostsim/hostsim.h"

#include <cassert>

#include "hostsim/expressions.h"
#include "hostsim/host_impl.h"
#include "hostsim/services.h"
#include "hostsim/values.h"
#include "hostsim/window.h"

namespace hostsim {
namespace {

Host* g_live_host = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// Host::Impl

Impl::Impl() {
  const ServiceTables& services = ServiceOps();
  // Each object pairs an operation table with this Impl, so an operation can get from the object
  // back to the state.
  values_object = {{&ValueOps()}, this};
  variables_object = {{&VariablesOps()}, this};
  app_info_object = {{&services.app_info}, this};
  allocator_object = {{&services.allocator}, this};
  services_object = {{&services.services}, this};
  held_object = {{&services.held}, this};
  variables_provider_object = {{&services.variables_provider}, this};
  registration_object = {{&services.registration}, this};
  attribute_store_object = {{&services.attribute_store}, this};
  app_info[qv::kAppInfoKind] = "KorimboApp";
  app_info[qv::kAppInfoProduct] = "Korimbo";
  app_info[qv::kAppInfoVersion] = "4.0.3";
}

Impl::~Impl() = default;

std::optional<int32_t> Impl::TakeFault(std::string_view op, std::string_view subject,
                                       bool by_containment) {
  // A spent fault (remaining 0) is skipped, so a later one can take over: after counts of 2 with
  // status 5 and -1 with status 7, two calls get 5 and the following ones 7.
  for (Fault& fault : faults) {
    if (fault.op != op || fault.remaining == 0) continue;
    const bool matches =
        fault.name.empty() || (by_containment ? subject.find(fault.name) != std::string_view::npos
                                              : subject == fault.name);
    if (!matches) continue;
    if (fault.remaining > 0) --fault.remaining;
    return fault.status;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Host

Host::Host() : impl_(std::make_unique<Impl>()) {
  assert(g_live_host == nullptr && "only one hostsim::Host lives at a time");
  g_live_host = this;
  OpenHostWindow(*impl_);
  // Needs the window opened just above, since its handle is read here.
  impl_->PutVariable(qv::kWindowHandleVariable, static_cast<int32_t>(impl_->window));
  impl_->PutVariable(qv::kIoStatusVariable, 0);
  impl_->PutVariable(qv::kIoMessageVariable, std::string());
}

Host::~Host() {
  if (impl_->script) impl_->ReleaseScriptInterfaces(impl_->script.get());
  CloseHostWindow(*impl_);
  g_live_host = nullptr;
}

void Host::Fail(const std::string& op, const std::string& name, int32_t status, int count) {
  // A count of 0 is stored but never fires.
  impl_->faults.push_back({op, name, status, count < 0 ? -1 : count});
}

void Host::ClearFaults() { impl_->faults.clear(); }

}  // namespace hostsim
