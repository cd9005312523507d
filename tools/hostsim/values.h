// The host's value interface: the values that both sides make, read and release.
// Its parts of Host and Host::Impl (the value store) are defined in values.cpp.
#pragma once

#include "host/abi.h"

namespace hostsim {

// The table that the value interface object points to.
const qv::HostValueOps& ValueOps();

}  // namespace hostsim
