#include "qvcmi/server.h"

#include <httplib.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "qvcmi/pages.h"
#include "qvcmi/protocol.h"

namespace qv::cmi {
namespace {

constexpr int kMaxPort = 65535;
constexpr int kStatusPayloadTooLarge = 413;
constexpr auto kStopPollInterval = std::chrono::milliseconds(1);
constexpr char kReplyType[] = "text/plain";

// The request's Content-Length, 0 when it has none or it is not a number.
uint64_t DeclaredLength(const httplib::Request& request) {
  const std::string text = request.get_header_value("Content-Length");
  uint64_t length = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  return error == std::errc() && end == text.data() + text.size() ? length : 0;
}

}  // namespace

struct CmiServer::Http {
  httplib::Server server;
  std::mutex mutex;
  std::condition_variable changed;
  bool stop_requested = false;
  bool running = false;
};

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  std::string_view port_text = text.substr(colon + 1);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;
  }
  int port = -1;
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() ||
      port < 0 || port > kMaxPort) {
    return std::nullopt;
  }
  return ListenAddress{std::string(host), port};
}

std::string ServerUrl(std::string_view host, int port) {
  bool ipv6 = host.find(':') != std::string_view::npos;
  std::string url = "http://";
  if (ipv6) url += '[';
  url += host;
  if (ipv6) url += ']';
  url += ':' + std::to_string(port) + '/';
  return url;
}

CmiServer::CmiServer(std::string db_path)
    : db_path_(std::move(db_path)), http_(std::make_unique<Http>()) {
  httplib::Server& server = http_->server;
  server.set_payload_max_length(kMaxHttpBodyBytes);
  // The body is read here rather than by the library, which refuses form-encoded
  // bodies of more than 8 KiB. Bytes past kMaxRequestBytes are read and dropped, so
  // that an oversized body still gets its error reply on a usable connection.
  server.Post(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response,
                               const httplib::ContentReader& read_body) {
    // HACP posts one form body with one length. Anything else is refused unread, and
    // the connection closed, since where its body ends cannot be trusted.
    if (request.is_multipart_form_data() || request.get_header_value_count("Content-Length") > 1) {
      response.status = kStatusBadRequest;
      response.set_header("Connection", "close");
      response.set_content(MalformedRequestReply(), kReplyType);
      return;
    }
    std::string body;
    bool too_large = false;
    bool complete = read_body([&](const char* data, size_t length) {
      if (too_large || body.size() + length > kMaxRequestBytes) {
        too_large = true;
        return true;
      }
      body.append(data, length);
      return true;
    });
    if (!complete) {
      // Either the body is longer than the server takes at all, or the client sent
      // less than its Content-Length said: the reply says which.
      const bool over_limit = DeclaredLength(request) > kMaxHttpBodyBytes;
      response.status = over_limit ? kStatusPayloadTooLarge : kStatusBadRequest;
      response.set_header("Connection", "close");
      response.set_content(over_limit ? TooLargeReply() : IncompleteBodyReply(), kReplyType);
      return;
    }
    if (too_large) {
      response.set_content(TooLargeReply(), kReplyType);
      return;
    }
    response.set_content(HandleRequest(db_path_, body), kReplyType);
  });
  // GET: the read-only results pages.
  AddPages(server, db_path_);
  // A failure inside a handler is answered as a HACP server error (a plain error page
  // to a GET); what failed is the server's business, not the client's.
  server.set_exception_handler(
      [](const httplib::Request& request, httplib::Response& response, std::exception_ptr) {
        response.headers.clear();
        if (request.method == "GET") {
          response.status = kStatusServerError;
          response.set_content("Server error\n", kReplyType);
          return;
        }
        response.status = kStatusOk;
        response.set_content(ServerErrorReply(), kReplyType);
      });
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& response) {
        if (response.status != kStatusPayloadTooLarge) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        response.set_content(TooLargeReply(), kReplyType);
        return httplib::Server::HandlerResponse::Handled;
      }));
}

CmiServer::~CmiServer() { Stop(); }

bool CmiServer::Bind(const ListenAddress& address) {
  host_ = address.host;
  if (address.port == 0) {
    port_ = http_->server.bind_to_any_port(host_);
  } else {
    port_ = http_->server.bind_to_port(host_, address.port) ? address.port : -1;
  }
  return port_ > 0;
}

std::string CmiServer::url() const { return ServerUrl(host_, port_); }

bool CmiServer::Run() {
  {
    std::lock_guard lock(http_->mutex);
    if (http_->stop_requested) return true;
    http_->running = true;
  }
  bool served = http_->server.listen_after_bind();
  {
    std::lock_guard lock(http_->mutex);
    http_->running = false;
  }
  http_->changed.notify_all();
  return served;
}

void CmiServer::Stop() {
  std::unique_lock lock(http_->mutex);
  http_->stop_requested = true;
  // Run may not have reached its accept loop yet, where a stop would be lost: stop
  // again until Run has returned.
  while (http_->running) {
    http_->server.stop();
    http_->changed.wait_for(lock, kStopPollInterval);
  }
}

}  // namespace qv::cmi
