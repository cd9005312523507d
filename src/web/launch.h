// The launch parameters of a Web-mode lesson: the launch URL that the host's
// NetLocation and FileName make, and the server session id (AICC_SID) and server
// address (AICC_URL) taken from it into the session state.
#pragma once

#include <string_view>

#include "store/mem_handle.h"

namespace qv {

// NetLocation immediately followed by FileName, or null after a message.
MemHandle GetLaunchUrl();

// Fills whichever of SessionId and ServerUrl is not yet held from the decoded launch
// URL. True when both are held afterwards; a failing step keeps what was set before.
bool ReadLaunchParameters();

// Checks the form of the decoded launch URL and gives the text before its first ":",
// or null after a message.
MemHandle LaunchScheme(std::string_view decoded_url);

}  // namespace qv
