// The HTTP side of qvcmi: POST bodies to HandleRequest, replies as text/plain; GET
// to the results pages.
//
// One thread reads every connection without blocking and hands only complete
// requests to a few workers, so a client that sends slowly or nothing at all holds
// no worker. What a client may take is bounded (ServerLimits): the time to send a
// request head and a body, the time without a byte, the rate of a body, the idle time
// between requests, the time to wait for the large-body slot, and the connections held
// in all, and what one address costs: its slow connections and its replies not yet
// taken. Failed sign-ons are slowed (SignOnThrottle), and only the host names that the
// server is reached by (AllowHost) are served.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvcmi/protocol.h"

namespace qv::cmi {

inline constexpr std::string_view kDefaultHost = "127.0.0.1";

// Bodies above kMaxRequestBytes get an error reply; bodies above this are not read to
// their end, and get the same error reply with status 413.
inline constexpr size_t kMaxHttpBodyBytes = kMaxRequestBytes + (size_t{4} << 20);
// Memory under load. Each connection holds at most kSmallBodyBytes of body; a body that
// grows past it needs the one large-body slot, and a connection that waits for the slot
// is not read meanwhile (and is cut off after slot_wait_time). So the bodies held stay below
// max_connections x kSmallBodyBytes + kMaxRequestBytes, plus the copies that the one
// large request makes while it is answered (its decoded copy: a PutInteractions is
// stored a record at a time as it is read). Large blocks are
// mapped for themselves, the malloc arenas are capped and trimmed after each large body,
// and the database connections share a capped SQLite heap, so what a request took goes
// back to the system (server.cpp; qvcmi's README states the bound).
inline constexpr size_t kSmallBodyBytes = size_t{1} << 20;
// A request line with its headers above this is refused (431) unread.
inline constexpr size_t kMaxHttpHeadBytes = size_t{16} << 10;

struct ServerLimits {
  // From the first byte of a request to the end of its head; past it the client gets
  // 408 and the connection is closed.
  std::chrono::milliseconds head_time{std::chrono::seconds(10)};
  // From the end of the head to the end of the body; past it a POST gets the HACP
  // reply "Request body incomplete" and the connection is closed.
  std::chrono::milliseconds body_time{std::chrono::seconds(30)};
  // The longest wait for the next byte of a request that has begun.
  std::chrono::milliseconds byte_time{std::chrono::seconds(5)};
  // How long a connection may wait for its first or next request.
  std::chrono::milliseconds idle_time{std::chrono::seconds(5)};
  // How long a reply may take to be taken by the client.
  std::chrono::milliseconds write_time{std::chrono::seconds(10)};
  // A body must bring min_body_rate bytes a second in each rate_window of its time,
  // or it gets the reply "Request body incomplete" and the connection is closed (a
  // byte every few seconds would otherwise hold a connection, or the large-body slot,
  // for the whole of body_time).
  double min_body_rate = 1024;
  std::chrono::milliseconds rate_window{std::chrono::seconds(5)};
  // The longest wait for the large-body slot; past it the client gets a HACP server
  // error (503) and the connection is closed.
  std::chrono::milliseconds slot_wait_time{std::chrono::seconds(30)};
  // Connections held at once. A connection beyond it takes the place of another: the
  // idle one that has waited longest, then a fresh one or the slowest one sending a
  // request below min_body_rate, in the order PickEviction (connection_bounds.h) gives;
  // when there is none it is answered with the HACP server error (503) and
  // Retry-After.
  size_t max_connections = 1024;
  // What one client address may cost (ClientKey: an IPv6 /64 counts as one address),
  // rather than how many connections it holds, so that a class behind one NAT address
  // is served: connections that have been sending one request for longer than
  // slow_time, from one address and in all. Past either bound the slowest of them (of
  // the address that has the most) is cut off as its time running out would be.
  std::chrono::milliseconds slow_time{std::chrono::seconds(1)};
  size_t max_slow_per_address = 64;
  size_t max_slow = 512;
  // Replies made and not yet taken by their clients, in bytes, in all and for one
  // address. A reply past either (unless it is the only one held, in all or for its
  // address) is answered with the HACP server error (503) and Retry-After instead, so
  // clients that ask and never read hold no more than this.
  size_t max_unsent_bytes = size_t{64} << 20;
  size_t max_unsent_bytes_per_address = size_t{16} << 20;
  // The Retry-After of a 503.
  std::chrono::seconds retry_after{1};
  // The threads that answer complete requests.
  size_t workers = 8;
};

struct ListenAddress {
  std::string host;
  int port = 0;
};

// Reads "HOST:PORT" or "[IPV6]:PORT" (PORT 0 to 65535, 0: any free port).
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

// "http://HOST:PORT/", the host of an IPv6 address in brackets.
std::string ServerUrl(std::string_view host, int port);

class CmiServer {
 public:
  explicit CmiServer(std::string db_path, ServerLimits limits = {});
  ~CmiServer();
  CmiServer(const CmiServer&) = delete;
  CmiServer& operator=(const CmiServer&) = delete;

  // Binds the listening socket; with port 0 the system picks a free one. Requests that
  // arrive before Run are queued by the system. False with the reason in *error.
  bool Bind(const ListenAddress& address, std::string* error = nullptr);
  int port() const { return port_; }
  // A host name (or address) that requests may name in their Host besides the loopback
  // ones ("localhost", 127.0.0.0/8, "::1") and the one bound. Before Run.
  void AllowHost(std::string_view name);
  // The address that clients post to.
  std::string url() const;

  // Serves until Stop; false when it could not serve.
  bool Run();
  // Ends Run; may be called from any thread, also before Run starts.
  void Stop();

 private:
  struct Loop;
  std::string db_path_;
  ServerLimits limits_;
  std::string host_;
  std::vector<std::string> allowed_hosts_;
  int port_ = -1;
  std::unique_ptr<Loop> loop_;
};

}  // namespace qv::cmi
