// The host's variables interface: variables, the evaluation of PostURL expressions,
// and the POST behind them. Its parts of Host and Host::Impl are defined in
// expressions.cpp.
#pragma once

#include "host/abi.h"

namespace hostsim {

// The table that the variables interface object points to.
const qv::HostVariablesOps& VariablesOps();

}  // namespace hostsim
