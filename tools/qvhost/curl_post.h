// The host's PostURL as a real HTTP POST (libcurl): the body goes with
// Content-Type application/x-www-form-urlencoded; the reply is the response body.
// IOStatus is 0 for HTTP 200, otherwise the HTTP status with its reason phrase in
// IOMessage, or the transfer's error number with its reason.
#pragma once

#include <cstddef>
#include <string>

#include "hostsim/hostsim.h"

namespace qv::qvhost {

inline constexpr double kDefaultPostTimeoutSeconds = 30;
// A reply longer than this ends the transfer with an error: no CMI reply comes near it.
inline constexpr size_t kMaxReplyBytes = size_t{16} << 20;

// Once per process, before the first POST. False when the HTTP client cannot start.
bool StartHttp();

// Only http and https addresses are posted to, and redirects are not followed. The POSTs
// of a process share the client's open connections (keep-alive): a lesson's exchanges
// with its server go over one connection, while each POST keeps its own timeout, status
// and reply.
hostsim::PostReply HttpPost(const std::string& url, const std::string& body,
                            double timeout_seconds);

}  // namespace qv::qvhost
