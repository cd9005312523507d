/*
 * Reads the host's window handle and asks the host, by a message to that window, to create the
 * presentation object. The order matters: the request goes to the handle in the session state,
 * which StartHostLink stores between the two calls. Either failure is shown to the user and also
 * returned.
 */
#include "script/host_window.h"

#include <cstring>

#include "host/abi.h"
#include "host/names.h"
#include "hostlink/host_calls.h"
#include "hostlink/message.h"
#include "platform/platform.h"
#include "store/session_state.h"
#include "web/post_bridge.h"

namespace qv {
namespace {

// The request only points at these: they stay in place after it has been answered.
char g_module_path[kModulePathSize];

}  // namespace

uint32_t GetHostWindowHandle() {
  HostValue value{};
  const int32_t status = HostGetVariable(kWindowHandleVariable, &value);
  if (status != 0) {
    ShowMessageFormat(platform::MessageIcon::kStop,
                      "Unable to get the Korimbo WindowHandle variable.\n\tKorimbo error: %ld",
                      static_cast<long>(status));
    return 0;
  }
  return static_cast<uint32_t>(ValueToInteger(&value));
}

bool CreatePresentationObject() {
  g_module_path[0] = '\0';
  platform::ModuleFilePath(Session().module_handle, g_module_path, kModulePathSize);
  // The last byte is forced to NUL so that a path filling the whole buffer still ends.
  g_module_path[kModulePathSize - 1] = '\0';

  PresentationObjectRequest request;
  // Clears whatever the stack held, so that fields not set below reach the host as zero.
  std::memset(&request, 0, sizeof request);
  request.size = sizeof request;
  request.module_path = g_module_path;
  request.callback = kCallbackName;
  const auto answer = static_cast<int32_t>(
      platform::SendWindowMessage(Session().host_window, kCreatePresentationObjectMessage, 0,
                                  reinterpret_cast<intptr_t>(&request)));
  // An answer of 0 is a failure too, not only a negative one.
  if (answer > 0) return true;
  ShowMessageFormat(platform::MessageIcon::kStop, "Unable to create KSW object.\n\tError: %ld",
                    static_cast<long>(answer));
  return false;
}

}  // namespace qv
