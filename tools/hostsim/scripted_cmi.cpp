/*
 * Answers the host's POSTs from a queue of prepared replies, for tests that need a server behind
 * PostURL. The constructor installs Answer as the post handler; each POST is recorded and takes
 * the next reply in order.
 */
#include "hostsim/scripted_cmi.h"

#include <utility>

#include "hostsim/host_impl.h"

namespace hostsim {

// ---------------------------------------------------------------------------
// ScriptedCmi

ScriptedCmi::ScriptedCmi(Host& host) : host_(host) {
  host_.SetPostHandler(
      [this](const std::string& url, const std::string& body) { return Answer(url, body); });
  host_.impl_->post_handler_owner = this;
}

ScriptedCmi::~ScriptedCmi() {
  // A ScriptedCmi made later for the same Host may have taken over; its handler must stay.
  if (host_.impl_->post_handler_owner == this) {
    host_.impl_->post_handler = nullptr;
    host_.impl_->post_handler_owner = nullptr;
  }
}

void ScriptedCmi::QueueReply(std::string body) { queue_.push_back({std::move(body), 0, ""}); }

void ScriptedCmi::QueueFailure(int32_t io_status, std::string io_message, std::string body) {
  queue_.push_back({std::move(body), io_status, std::move(io_message)});
}

std::string ScriptedCmi::OkReply(std::string_view extra) {
  std::string reply = "error=0\r\nerror_text=Successful\r\nversion=2.0\r\n";
  reply.append(extra);
  return reply;
}

PostReply ScriptedCmi::Answer(const std::string& url, const std::string& body) {
  requests_.push_back({url, body});
  // With two replies queued, a third POST is recorded but gets kIoStatusNoConnection. The position
  // does not move, so a reply queued afterwards serves the next POST.
  if (next_ >= queue_.size()) return {"", kIoStatusNoConnection, "no reply queued"};
  return queue_[next_++];
}

}  // namespace hostsim
