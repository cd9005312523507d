// The host's services: the service provider and the interfaces it gives (application
// information, the held interface, the variables provider), the allocator, the
// registration with its attribute store, and the instance headers the host fills.
// Their parts of Host and Host::Impl are defined in services.cpp.
#pragma once

#include "host/abi.h"

namespace hostsim {

// The tables that the service objects point to.
struct ServiceTables {
  const qv::HostAppInfoOps& app_info;
  const qv::HostAllocatorOps& allocator;
  const qv::HostServiceProviderOps& services;
  const qv::HostUnknownOps& held;
  const qv::HostVariablesProviderOps& variables_provider;
  const qv::HostRegistrationOps& registration;
  const qv::HostAttributeStoreOps& attribute_store;
};
const ServiceTables& ServiceOps();

}  // namespace hostsim
