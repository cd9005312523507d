// Message boxes and window messages on Windows.
#include <windows.h>

#include "platform/platform.h"
#include "platform/system.h"

namespace qv::platform {

// Both functions here block: the box until the user closes it, the send until the window procedure
// returns. A null caption becomes empty text because MessageBoxA would title the box "Error".
void system::ShowMessageBox(const char* text, const char* caption, MessageIcon icon) {
  ::MessageBoxA(nullptr, text == nullptr ? "" : text, caption == nullptr ? "" : caption,
                MB_OK | static_cast<UINT>(icon));
}

intptr_t system::SendWindowMessage(uint32_t window, uint32_t message, uintptr_t wparam,
                                   intptr_t lparam) {
  // Going through uintptr_t zero-extends the 32-bit window value to pointer width before it
  // becomes an HWND.
  return static_cast<intptr_t>(
      ::SendMessageA(reinterpret_cast<HWND>(static_cast<uintptr_t>(window)), message,
                     static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam)));
}

}  // namespace qv::platform
