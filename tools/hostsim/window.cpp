#include "hostsim/window.h"

#include <cstring>

#include "hostsim/host_impl.h"
#if defined(_WIN32)
#include "hostsim/win32_window.h"
#else
#include "platform/posix/desktop/desktop.h"
#endif

namespace hostsim {
namespace {

// ---- The host window and the message boxes.

std::string ReadRequestText(const char* text) {
  if (text == nullptr) return {};
  // Reads at most kMaxRequestText bytes, so text without a NUL is cut there.
  return std::string(text, strnlen(text, kMaxRequestText));
}

intptr_t WindowProc(void* context, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  auto* impl = static_cast<Impl*>(context);
  // The answer starts at 0 and stays so for any message other than the two below.
  WindowRequest request{message, wparam, lparam, 0, {}, {}, {}};
  if (message == qv::kCreatePresentationObjectMessage) {
    request.answer = impl->window_answer;
    if (lparam != 0) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(lparam);
      request.record_bytes.assign(bytes, bytes + sizeof(qv::PresentationObjectRequest));
      qv::PresentationObjectRequest record;
      // Copied out rather than read in place, so the address in lparam needs no special alignment.
      // The raw bytes are kept as well.
      std::memcpy(&record, bytes, sizeof record);
      request.module_path = ReadRequestText(record.module_path);
      request.callback = ReadRequestText(record.callback);
    }
  } else if (message == qv::kSetAutoEraseMessage) {
    request.answer = impl->auto_erase_answer;
  }
  // The list gets a copy and Record then gets the original. The answer is a plain number, so it
  // can still be returned after the move.
  impl->window_requests.push_back(request);
  impl->Record(WindowMessageSent{std::move(request)});
  return request.answer;
}

void MessageBoxHandler(void* context, const char* text, const char* caption, uint32_t icon) {
  auto* impl = static_cast<Impl*>(context);
  MessageBoxShown shown{text != nullptr ? text : "", caption != nullptr ? caption : "", icon};
  impl->Record(shown);
  impl->message_boxes.push_back(std::move(shown));
}

}  // namespace

void OpenHostWindow(Host::Impl& impl) {
#if defined(_WIN32)
  impl.window = win32::OpenHostWindow(WindowProc, &impl);
  win32::WatchMessageBoxes(MessageBoxHandler, &impl);
#else
  impl.window = QvDesktopRegisterWindow(WindowProc, &impl);
  QvDesktopSetMessageBoxHandler(MessageBoxHandler, &impl);
#endif
}

void CloseHostWindow(Host::Impl& impl) {
#if defined(_WIN32)
  // A null watcher removes the hook, after which boxes are no longer reported to this Impl.
  win32::WatchMessageBoxes(nullptr, nullptr);
  win32::CloseHostWindow(impl.window);
#else
  QvDesktopSetMessageBoxHandler(nullptr, nullptr);
  QvDesktopUnregisterWindow(impl.window);
#endif
}

uint32_t Host::window() const { return impl_->window; }
void Host::SetWindowAnswer(intptr_t answer) { impl_->window_answer = answer; }
void Host::SetAutoEraseAnswer(intptr_t answer) { impl_->auto_erase_answer = answer; }
const std::vector<WindowRequest>& Host::window_requests() const { return impl_->window_requests; }

const std::vector<MessageBoxShown>& Host::message_boxes() const { return impl_->message_boxes; }
void Host::ClearMessageBoxes() { impl_->message_boxes.clear(); }

}  // namespace hostsim
