// A CMI server for tests behind the host's PostURL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hostsim/hostsim.h"

namespace hostsim {

// A CMI server for tests: records every request and answers from a queue. It installs
// itself as the host's PostURL handler and removes itself when destroyed, so it must
// not outlive its Host. Requests are recorded as sent (passwords included).
class ScriptedCmi {
 public:
  explicit ScriptedCmi(Host& host);
  ~ScriptedCmi();
  ScriptedCmi(const ScriptedCmi&) = delete;
  ScriptedCmi& operator=(const ScriptedCmi&) = delete;

  struct Request {
    std::string url;
    std::string body;
  };

  // The next POST gets `body` with IOStatus 0.
  void QueueReply(std::string body);
  // The next POST fails: IOStatus `io_status`, IOMessage `io_message`, reply `body`.
  void QueueFailure(int32_t io_status, std::string io_message, std::string body = "");
  // A successful reply of the AICC HTTP binding: "error=0", "error_text=Successful",
  // "version=2.0", then `extra` (for example "aicc_data=...") with CR LF line ends.
  static std::string OkReply(std::string_view extra = "");

  const std::vector<Request>& requests() const { return requests_; }
  void ClearRequests() { requests_.clear(); }

 private:
  PostReply Answer(const std::string& url, const std::string& body);

  Host& host_;
  std::vector<Request> requests_;
  std::vector<PostReply> queue_;
  size_t next_ = 0;
};

}  // namespace hostsim
