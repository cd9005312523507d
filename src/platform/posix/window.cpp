// Message boxes and window messages on POSIX, through the desktop layer that host and
// plug-in share in one process.
#include "platform/platform.h"
#include "platform/posix/desktop/desktop.h"
#include "platform/system.h"

namespace qv::platform {

void system::ShowMessageBox(const char* text, const char* caption, MessageIcon icon) {
  QvDesktopMessageBox(text, caption, static_cast<uint32_t>(icon));
}

intptr_t system::SendWindowMessage(uint32_t window, uint32_t message, uintptr_t wparam,
                                   intptr_t lparam) {
  return QvDesktopSendMessage(window, message, wparam, lparam);
}

}  // namespace qv::platform
