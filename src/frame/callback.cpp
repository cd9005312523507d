/*
 * Dispatches the host's callback messages: one passes an icon id from the host's record on to the
 * session's host window, another closes the session, and others do nothing.
 */
#include "frame/callback.h"

#include <cstring>
#include <type_traits>

#include "host/messages.h"
#include "hostlink/message.h"
#include "platform/platform.h"
#include "script/host_window.h"
#include "script/session.h"
#include "store/session_state.h"

namespace qv {
namespace {

int32_t IconId(const void* record) {
  int32_t icon_id = 0;
  // Copied bytewise, since an untyped record promises no alignment for a direct 32-bit read.
  std::memcpy(&icon_id, static_cast<const char*>(record) + kCallbackIconOffset, sizeof icon_id);
  return icon_id;
}

void RequestAutoErase(const void* record) {
  if (record == nullptr) return;
  const int32_t icon_id = IconId(record);
  // The flag shares one word with the id, so the error text below uses the unflagged id.
  const auto lparam = static_cast<int32_t>(static_cast<uint32_t>(icon_id) | kAutoEraseFlag);
  const auto answer = static_cast<int32_t>(
      platform::SendWindowMessage(Session().host_window, kSetAutoEraseMessage, 0, lparam));
  // Only a negative answer counts as an error; zero and positive ones pass silently.
  if (answer < 0) {
    ShowMessageFormat(platform::MessageIcon::kStop,
                      "Unable to SET AUTO ERASE.  Korimbo error: %ld.  Icon ID: %ld",
                      static_cast<long>(answer), static_cast<long>(icon_id));
  }
}

}  // namespace
}  // namespace qv

extern "C" int32_t QV_CALL QVProc(void* record, uint32_t message) noexcept {
  // Nothing throws back into the host: a step that runs out of memory has failed.
  try {
    // With the upper bits masked off, 0x00010009 still ends the session.
    switch (message & qv::kCallbackMessageMask) {
      case qv::kCallbackSetAutoErase:
        qv::RequestAutoErase(record);
        break;
      case qv::kCallbackEndSession:
        qv::CloseSession();
        break;
      default:
        break;
    }
  } catch (...) {
  }
  return 0;
}

static_assert(std::is_convertible_v<decltype(&QVProc), qv::ProcExport>);
