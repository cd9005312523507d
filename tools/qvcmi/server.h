// The HTTP side of qvcmi: POST bodies to HandleRequest, replies as text/plain.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qvcmi/protocol.h"

namespace qv::cmi {

inline constexpr std::string_view kDefaultHost = "127.0.0.1";

// Bodies above kMaxRequestBytes get an error reply; bodies above this are not read to
// their end, and get the same error reply with status 413.
inline constexpr size_t kMaxHttpBodyBytes = kMaxRequestBytes + (size_t{4} << 20);

// Memory under load. The pool has kWorkerThreads workers, so at most that many
// requests are read at once; each holds at most kSmallBodyBytes of body, except the one
// request at a time that holds the large-body slot (up to kMaxRequestBytes, with its
// decoded copy and parsed records, some 5 times the body). Large blocks are mapped for
// themselves and unmapped when freed, the malloc arenas are capped and trimmed after
// each large body, and the database connections share a capped SQLite heap, so what a
// request took is given back (server.cpp; README.md states the bound).
inline constexpr size_t kWorkerThreads = 8;
inline constexpr size_t kSmallBodyBytes = size_t{1} << 20;
// Requests served over one kept-alive connection before the server closes it.
inline constexpr size_t kKeepAliveRequests = 100000;
// Connections waiting to be accepted.
inline constexpr int kListenBacklog = 128;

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
  explicit CmiServer(std::string db_path);
  ~CmiServer();
  CmiServer(const CmiServer&) = delete;
  CmiServer& operator=(const CmiServer&) = delete;

  // Binds the listening socket; with port 0 the system picks a free one. Requests that
  // arrive before Run are queued by the system.
  bool Bind(const ListenAddress& address);
  int port() const { return port_; }
  // The address that clients post to.
  std::string url() const;

  // Serves until Stop; false when it could not serve.
  bool Run();
  // Ends Run; may be called from any thread, also before Run starts.
  void Stop();

 private:
  struct Http;
  std::string db_path_;
  std::string host_;
  int port_ = -1;
  std::unique_ptr<Http> http_;
};

}  // namespace qv::cmi
