/*
 * Keeps one process-wide table of window procedures keyed by handle, plus one optional message-box
 * handler. Registering adds an entry, sending looks it up and calls the procedure directly, and
 * unregistering erases it. Every exported function except the icon lookup works on this shared
 * state through TheDesktop.
 */
#include "platform/posix/desktop/desktop.h"

#include <cstdio>
#include <map>

namespace {

struct Window {
  QvWindowProc proc = nullptr;
  void* context = nullptr;
};

struct Desktop {
  std::map<uint32_t, Window> windows;
  uint32_t next_window = 1;
  QvMessageBoxHandler message_box_handler = nullptr;
  void* message_box_context = nullptr;
};

Desktop& TheDesktop() {
  // Built on the first call, so it is ready even for callers running during static initialisation.
  static Desktop desktop;
  return desktop;
}

}  // namespace

extern "C" {

uint32_t QvDesktopRegisterWindow(QvWindowProc proc, void* context) {
  Desktop& desktop = TheDesktop();
  // Handles are never 0 and never reused while the counter has not wrapped.
  uint32_t handle = desktop.next_window;
  while (handle == 0 || desktop.windows.count(handle) != 0) ++handle;
  // After handle 0xFFFFFFFF this wraps to 0; the loop then skips 0 and any handle still
  // registered.
  desktop.next_window = handle + 1;
  desktop.windows[handle] = Window{proc, context};
  return handle;
}

// Erasing an unknown or already removed handle does nothing.
void QvDesktopUnregisterWindow(uint32_t window) { TheDesktop().windows.erase(window); }

intptr_t QvDesktopSendMessage(uint32_t window, uint32_t message, uintptr_t wparam,
                              intptr_t lparam) {
  Desktop& desktop = TheDesktop();
  const auto found = desktop.windows.find(window);
  // A null procedure can be registered, but its window answers 0 like an unknown one.
  if (found == desktop.windows.end() || found->second.proc == nullptr) return 0;
  // Copied out: the procedure may unregister its own window.
  const Window target = found->second;
  return target.proc(target.context, message, wparam, lparam);
}

void QvDesktopSetMessageBoxHandler(QvMessageBoxHandler handler, void* context) {
  Desktop& desktop = TheDesktop();
  desktop.message_box_handler = handler;
  desktop.message_box_context = handler == nullptr ? nullptr : context;
}

void QvDesktopMessageBox(const char* text, const char* caption, uint32_t icon) {
  const Desktop& desktop = TheDesktop();
  // Handler and fprintf both get non-null strings; null for %s is undefined.
  if (text == nullptr) text = "";
  if (caption == nullptr) caption = "";
  if (desktop.message_box_handler != nullptr) {
    desktop.message_box_handler(desktop.message_box_context, text, caption, icon);
    return;
  }
  const char* icon_name = QvDesktopIconName(icon);
  // Icon 0x20 prints as "(question)"; an unknown value prints "(none)", just as 0 does.
  std::fprintf(stderr, "[%s] (%s) %s\n", caption, icon_name != nullptr ? icon_name : "none", text);
  std::fflush(stderr);
}

const char* QvDesktopIconName(uint32_t icon) {
  switch (icon) {
    case 0x00:
      return "none";
    case 0x10:
      return "stop";
    case 0x20:
      return "question";
    case 0x30:
      return "exclamation";
    case 0x40:
      return "information";
    default:
      return nullptr;
  }
}

}  // extern "C"
