#include "web/launch.h"

#include "host/names.h"
#include "hostlink/message.h"
#include "store/session_state.h"
#include "web/post_bridge.h"
#include "web/text_format.h"
#include "web/url_codec.h"

namespace qv {
namespace {

using platform::MessageIcon;

constexpr std::string_view kHttpPrefix = "http";
// How many characters after the first ":" may hold the "/" of "://".
constexpr size_t kSlashWindow = 2;

// The test is case-sensitive. A text shorter than four characters is compared whole and fails,
// since substr stops at its end.
bool StartsWithHttp(std::string_view text) {
  return text.substr(0, kHttpPrefix.size()) == kHttpPrefix;
}

// "%.*s" takes an int length and then the pointer, so each format passed here must hold exactly
// that one pair.
void ShowUrlFailure(const char* format, std::string_view decoded_url) {
  ShowMessageFormat(MessageIcon::kStop, format, static_cast<int>(decoded_url.size()),
                    decoded_url.data());
}

// Keeps the session id found in the launch URL, encoded again for the request bodies.
bool ReadSessionId(std::string_view decoded_url) {
  UniqueMem value(FindNameValue(decoded_url, "AICC_SID"));
  if (!value) return false;
  MemHandle encoded = UrlEncode(LockedText(value.get()).view());
  if (encoded == nullptr) return false;
  SetSessionId(encoded);
  return true;
}

bool ReadServerUrl(std::string_view decoded_url) {
  UniqueMem scheme(LaunchScheme(decoded_url));
  if (!scheme) return false;
  UniqueMem value(FindNameValue(decoded_url, "AICC_URL"));
  if (!value) return false;
  const LockedText address(value.get());
  const LockedText scheme_text(scheme.get());
  MemHandle server_url = StartsWithHttp(address.view())
                             ? MemFromText(address.view())
                             : FormatTexts("%s://%s", {scheme_text.view(), address.view()});
  if (server_url == nullptr) return false;
  SetServerUrl(server_url);
  return true;
}

}  // namespace

MemHandle GetLaunchUrl() {
  constexpr char kNoHost[] = "The Quorvane is unable to communicate with Korimbo.";
  UniqueMem location(ReadHostVariable(kNetLocationVariable));
  if (!location) {
    ShowMessage(kNoHost);
    return nullptr;
  }
  UniqueMem file_name(ReadHostVariable(kFileNameVariable));
  if (!file_name) {
    ShowMessage(kNoHost);
    return nullptr;
  }
  return FormatTexts("%s%s",
                     {LockedText(location.get()).view(), LockedText(file_name.get()).view()});
}

bool ReadLaunchParameters() {
  UniqueMem launch_url(GetLaunchUrl());
  if (!launch_url) return false;
  UniqueMem decoded(UrlDecode(LockedText(launch_url.get()).view()));
  launch_url.reset();
  if (!decoded) return false;
  const LockedText decoded_text(decoded.get());
  const std::string_view decoded_url = decoded_text.view();

  const SessionState& session = Session();
  if (session.session_id == nullptr && !ReadSessionId(decoded_url)) return false;
  if (session.server_url == nullptr && !ReadServerUrl(decoded_url)) return false;
  return true;
}

MemHandle LaunchScheme(std::string_view decoded_url) {
  if (!StartsWithHttp(decoded_url)) {
    ShowUrlFailure("Bad HTTP URL format: Not an HTTP protocol: \n\t%.*s", decoded_url);
    return nullptr;
  }
  if (decoded_url.find_first_of("?#") == std::string_view::npos) {
    ShowUrlFailure("Bad HTTP URL format: No query separator found: \n\t%.*s", decoded_url);
    return nullptr;
  }
  const size_t colon = decoded_url.find(':');
  // The npos test must come first, as npos + 1 wraps to 0. A colon at the very end gives an empty
  // window and so no slash.
  const bool slash_follows =
      colon != std::string_view::npos &&
      decoded_url.substr(colon + 1, kSlashWindow).find('/') != std::string_view::npos;
  if (!slash_follows) {
    ShowUrlFailure("Bad HTTP URL format: No colon found: \n\t%.*s", decoded_url);
    return nullptr;
  }
  // Gives the whole scheme, "https" as well as "http", without the colon.
  return MemFromText(decoded_url.substr(0, colon));
}

}  // namespace qv
