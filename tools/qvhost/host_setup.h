// The host that a run sets up from the command line: the Windows directory, PostURL by
// HTTP, the application information, the host window's answers, the faults, and the
// launch variables that name the lesson.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hostsim/hostsim.h"
#include "qvhost/options.h"

namespace qv::qvhost {

#if defined(_WIN32)
// The longest path that the Windows functions of a run are given room for.
inline constexpr uint32_t kMaxPath = 260;
#endif

// Sets WINDIR (with --windir) and makes the host. Null with `error` when the options
// cannot be applied.
std::unique_ptr<hostsim::Host> SetUpHost(const RunOptions& options, std::string* error);

// NetLocation and FileName: from --launch, else the lesson file's folder and name.
void SetLaunchVariables(hostsim::Host& host, const RunOptions& options);

}  // namespace qv::qvhost
