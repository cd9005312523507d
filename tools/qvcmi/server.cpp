#include "qvcmi/server.h"

#include <httplib.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/socket.h>

#include <atomic>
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
// How many malloc arenas the server's threads share. Each worker of the pool would
// otherwise keep an arena of its own, holding on to the memory of the largest request
// it ever served.
constexpr int kMallocArenas = 2;
// Blocks from this size up are mapped for themselves and unmapped when freed. Setting it
// also stops malloc from raising it after each large block freed, which would otherwise
// put the next request's large body and its parsed copy on the heap, where freed memory
// stays resident between small blocks still in use.
constexpr int kMallocMapThreshold = 128 << 10;
// What all the workers' database connections may hold in their page caches together;
// past it SQLite drops cached pages. Without it each worker's cache grows to its default
// of some 2 MiB as the database grows, so the server's memory grew with each worker that
// had served a long lesson.
constexpr sqlite3_int64 kDatabaseCacheBytes = sqlite3_int64{4} << 20;

// The serial of each server made, so that a worker's database connection is never
// taken for another server's.
std::atomic<uint64_t> g_server_serial{0};

// A worker's open database connection, kept for the requests it serves next; closed
// when the worker thread ends (the pool's threads end when the server stops).
struct WorkerStore {
  uint64_t server = 0;
  std::unique_ptr<Store> store;
};
thread_local WorkerStore t_worker_store;

Store* WorkerStoreFor(uint64_t server, const std::string& db_path) {
  WorkerStore& kept = t_worker_store;
  if (kept.server != server || kept.store == nullptr) {
    std::string error;
    kept.store = Store::Open(db_path, Store::OpenMode::kExisting, &error);
    kept.server = server;
  }
  return kept.store.get();
}

}  // namespace

struct CmiServer::Http {
  httplib::Server server;
  std::mutex mutex;
  std::condition_variable changed;
  bool stop_requested = false;
  bool running = false;
  uint64_t serial = ++g_server_serial;
  // The listening socket, as the library made it (-1 before Bind).
  int listen_socket = -1;
  // Requests whose body has outgrown kSmallBodyBytes hold the one large-body slot while
  // they read and are answered; the others wait for it.
  std::mutex large_mutex;
  std::condition_variable large_free;
  bool large_taken = false;
};

namespace {

// Holds the large-body slot from the moment a body grows past kSmallBodyBytes to the
// end of its request, then gives the freed memory back to the system.
class LargeBodySlot {
 public:
  LargeBodySlot(std::mutex& mutex, std::condition_variable& free, bool& taken)
      : mutex_(mutex), free_(free), taken_(taken) {}
  LargeBodySlot(const LargeBodySlot&) = delete;
  LargeBodySlot& operator=(const LargeBodySlot&) = delete;
  void Take() {
    if (held_) return;
    std::unique_lock lock(mutex_);
    free_.wait(lock, [this] { return !taken_; });
    taken_ = held_ = true;
  }
  ~LargeBodySlot() {
    if (!held_) return;
    {
      std::lock_guard lock(mutex_);
      taken_ = false;
    }
    free_.notify_one();
    ::malloc_trim(0);
  }

 private:
  std::mutex& mutex_;
  std::condition_variable& free_;
  bool& taken_;
  bool held_ = false;
};

}  // namespace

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
  ::mallopt(M_ARENA_MAX, kMallocArenas);
  ::mallopt(M_MMAP_THRESHOLD, kMallocMapThreshold);
  sqlite3_soft_heap_limit64(kDatabaseCacheBytes);
  httplib::Server& server = http_->server;
  server.set_payload_max_length(kMaxHttpBodyBytes);
  // Replies go out at once: with Nagle's algorithm a kept-alive connection waits for
  // the client's delayed acknowledgement before each reply.
  server.set_tcp_nodelay(true);
  // A lesson keeps its one connection for all its requests: the library would otherwise
  // close it after every fifth, and the next request waits for a new connection.
  server.set_keep_alive_max_count(kKeepAliveRequests);
  // A fixed pool of workers, whatever the number of processors: the memory bound in
  // server.h counts them. The library owns the pool it is given.
  server.new_task_queue = [] {
    return std::make_unique<httplib::ThreadPool>(kWorkerThreads).release();
  };
  // The library listens with a backlog of 5, which refuses connections when many
  // lessons start at once; Bind listens again on the socket with kListenBacklog.
  server.set_socket_options([http = http_.get()](int socket) {
    httplib::default_socket_options(socket);
    http->listen_socket = socket;
  });
  // The body is read here rather than by the library, which refuses form-encoded
  // bodies of more than 8 KiB. Bytes past kMaxRequestBytes are read and dropped, so
  // that an oversized body still gets its error reply on a usable connection.
  server.Post(R"(/.*)", [this](const httplib::Request&, httplib::Response& response,
                               const httplib::ContentReader& read_body) {
    std::string body;
    bool too_large = false;
    LargeBodySlot large(http_->large_mutex, http_->large_free, http_->large_taken);
    bool complete = read_body([&](const char* data, size_t length) {
      if (too_large || body.size() + length > kMaxRequestBytes) {
        too_large = true;
        return true;
      }
      if (body.size() + length > kSmallBodyBytes) large.Take();
      body.append(data, length);
      return true;
    });
    if (!complete || too_large) {
      if (!complete) {
        response.status = kStatusPayloadTooLarge;
        response.set_header("Connection", "close");
      }
      response.set_content(TooLargeReply(), kReplyType);
      return;
    }
    response.set_content(HandleRequest(WorkerStoreFor(http_->serial, db_path_), body),
                         kReplyType);
  });
  // GET: the read-only results pages.
  AddPages(server, db_path_);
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
  if (port_ > 0 && http_->listen_socket >= 0 && ::listen(http_->listen_socket, kListenBacklog) != 0) {
    port_ = -1;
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
