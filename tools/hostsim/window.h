// The host window, a window of the desktop layer that answers 0x6000 and 0x600A, and
// the capture of the message boxes the plug-in shows. The window's parts of Host are
// defined in window.cpp.
#pragma once

#include "hostsim/hostsim.h"

namespace hostsim {

// Registers the window and the message-box handler for the Host of `impl`.
void OpenHostWindow(Host::Impl& impl);
void CloseHostWindow(Host::Impl& impl);

}  // namespace hostsim
