#include "hostsim/win32_window.h"

#include <windows.h>

#include <string>

namespace hostsim::win32 {
namespace {

constexpr char kWindowClass[] = "HostsimHostWindow";
// The class name that Windows gives to dialog boxes, message boxes among them.
constexpr char kDialogClass[] = "#32770";
constexpr int kClassNameSize = 32;
// The longest message text read back from a box: the plug-in forms its messages in
// buffers of at most 2,048 bytes.
constexpr int kMaxBoxText = 4096;

// The system icons of a box by resource number (IDI_HAND, IDI_QUESTION,
// IDI_EXCLAMATION, IDI_ASTERISK) with the MB_ICON... bits that ask for them.
struct Icon {
  WORD resource;
  uint32_t flags;
};
constexpr Icon kIcons[] = {{32513, MB_ICONSTOP},
                           {32514, MB_ICONQUESTION},
                           {32515, MB_ICONEXCLAMATION},
                           {32516, MB_ICONINFORMATION}};

struct WindowState {
  WindowProcedure procedure = nullptr;
  void* context = nullptr;
  HWND window = nullptr;
  // Stays true after the window is closed: the class remains registered, and registering the same
  // name again would fail.
  bool class_registered = false;
};
WindowState g_window;

struct WatchState {
  MessageBoxWatcher watcher = nullptr;
  void* context = nullptr;
  HHOOK hook = nullptr;
};
WatchState g_watch;

LRESULT CALLBACK HostWindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // While CreateWindowExA is still running, g_window.window is not set, so messages sent during
  // creation take the default path.
  if (window == g_window.window && g_window.procedure != nullptr && message >= WM_USER) {
    return g_window.procedure(g_window.context, message, wparam, lparam);
  }
  return ::DefWindowProcA(window, message, wparam, lparam);
}

// What a box's children show: the text of its static text control, and which of
// the system's icons its icon control holds. Windows and Wine number these controls
// differently, so they are told apart by what they are.
struct BoxContent {
  std::string text;
  uint32_t icon = 0;
};

BOOL CALLBACK ReadBoxChild(HWND child, LPARAM context) {
  auto* content = reinterpret_cast<BoxContent*>(context);
  char class_name[kClassNameSize] = {};
  ::GetClassNameA(child, class_name, sizeof class_name);
  if (::lstrcmpiA(class_name, "Static") != 0) return TRUE;
  const LONG style = ::GetWindowLongA(child, GWL_STYLE);
  if ((style & SS_TYPEMASK) == SS_ICON) {
    const auto shown = reinterpret_cast<HICON>(::SendMessageA(child, STM_GETICON, 0, 0));
    for (const Icon& icon : kIcons) {
      if (shown != nullptr && shown == ::LoadIconA(nullptr, MAKEINTRESOURCEA(icon.resource)))
        content->icon = icon.flags;
    }
    return TRUE;
  }
  char text[kMaxBoxText] = {};
  if (::GetWindowTextA(child, text, sizeof text) > 0 && content->text.empty()) content->text = text;
  return TRUE;
}

LRESULT CALLBACK WatchBoxes(int code, WPARAM wparam, LPARAM lparam) {
  // At activation the box already has its children, so their text and icon can be read.
  if (code == HCBT_ACTIVATE && g_watch.watcher != nullptr) {
    const auto box = reinterpret_cast<HWND>(wparam);
    char class_name[kClassNameSize] = {};
    ::GetClassNameA(box, class_name, sizeof class_name);
    // A dialog without a control numbered IDOK is neither reported nor closed.
    if (::lstrcmpA(class_name, kDialogClass) == 0 && ::GetDlgItem(box, IDOK) != nullptr) {
      BoxContent content;
      ::EnumChildWindows(box, ReadBoxChild, reinterpret_cast<LPARAM>(&content));
      char caption[kMaxBoxText] = {};
      ::GetWindowTextA(box, caption, sizeof caption);
      // The text and caption lie in local buffers, so the watcher must copy what it wants to keep.
      g_watch.watcher(g_watch.context, content.text.c_str(), caption, content.icon);
      // Pressing OK: the box's own loop takes it as soon as it runs.
      ::PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(::GetDlgItem(box, IDOK)));
    }
  }
  return ::CallNextHookEx(g_watch.hook, code, wparam, lparam);
}

}  // namespace

uint32_t OpenHostWindow(WindowProcedure procedure, void* context) {
  HINSTANCE instance = ::GetModuleHandleA(nullptr);
  if (!g_window.class_registered) {
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = HostWindowProcedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = kWindowClass;
    g_window.class_registered = ::RegisterClassA(&window_class) != 0;
    if (!g_window.class_registered) return 0;
  }
  g_window.procedure = procedure;
  g_window.context = context;
  g_window.window = ::CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      instance, nullptr);
  // On failure the callback is cleared again, and 0 tells the caller that there is no window.
  if (g_window.window == nullptr) {
    g_window.procedure = nullptr;
    g_window.context = nullptr;
    return 0;
  }
  // Window handles carry only 32 significant bits, on 64-bit Windows too, so the cast loses
  // nothing.
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_window.window));
}

void CloseHostWindow(uint32_t window) {
  // Only the number of the window that is open now closes it; 0 or the number of an earlier window
  // does nothing.
  if (window == 0 || g_window.window == nullptr ||
      window != static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_window.window))) {
    return;
  }
  ::DestroyWindow(g_window.window);
  g_window.window = nullptr;
  g_window.procedure = nullptr;
  g_window.context = nullptr;
}

void WatchMessageBoxes(MessageBoxWatcher watcher, void* context) {
  // The old hook goes first, so repeated calls do not stack hooks and report a box twice.
  if (g_watch.hook != nullptr) {
    ::UnhookWindowsHookEx(g_watch.hook);
    g_watch.hook = nullptr;
  }
  g_watch.watcher = watcher;
  g_watch.context = context;
  if (watcher != nullptr) {
    // The thread id limits the hook to the calling thread. No module is named because the
    // procedure lies in this process.
    g_watch.hook = ::SetWindowsHookExA(WH_CBT, WatchBoxes, nullptr, ::GetCurrentThreadId());
  }
}

const char* IconName(uint32_t icon) {
  switch (icon) {
    case 0:
      return "none";
    case MB_ICONSTOP:
      return "stop";
    case MB_ICONQUESTION:
      return "question";
    case MB_ICONEXCLAMATION:
      return "exclamation";
    case MB_ICONINFORMATION:
      return "information";
    default:
      return nullptr;
  }
}

}  // namespace hostsim::win32
