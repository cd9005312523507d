#include "store/server_profile.h"

#include "platform/platform.h"
#include "store/session_state.h"

namespace qv {
namespace {

// Room for the longest profile name and more, so that a longer value does not match
// by its first characters.
constexpr uint32_t kProfileNameBufferSize = 32;

}  // namespace

const ServerDialect& ReadServerDialect() {
  char name[kProfileNameBufferSize] = {};
  const uint32_t length =
      platform::WindowsProfileRead(kServerProfileSection, kServerProfileKey, "", name, sizeof name);
  return NamesStandardHacp(std::string_view(name, length)) ? kStandardHacpDialect : kDefaultDialect;
}

const ServerDialect& Dialect() { return *Session().dialect; }

}  // namespace qv
