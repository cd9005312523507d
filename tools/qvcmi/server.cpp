#include "qvcmi/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "qvcmi/form.h"
#include "qvcmi/pages.h"
#include "qvcmi/protocol.h"

namespace qv::cmi {
namespace {

using Clock = std::chrono::steady_clock;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr int kMaxPort = 65535;
constexpr int kListenBacklog = 128;
constexpr size_t kReadChunk = size_t{64} << 10;
constexpr size_t kMaxAcceptsPerTurn = 64;
// After a reply that closes the connection, what the client still sends is read and
// dropped for this long, so that the reply is not lost to a reset.
constexpr auto kDrainTime = std::chrono::seconds(1);

constexpr int kStatusContinue = 100;
constexpr int kStatusMethodNotAllowed = 405;
constexpr int kStatusRequestTimeout = 408;
constexpr int kStatusPayloadTooLarge = 413;
constexpr int kStatusHeadTooLarge = 431;
constexpr char kReplyType[] = "text/plain";
// How many malloc arenas the server's threads share. Each worker would otherwise keep
// an arena of its own, holding on to the memory of the largest request it served.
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

const char* ReasonPhrase(int status) {
  switch (status) {
    case kStatusContinue: return "Continue";
    case kStatusOk: return "OK";
    case kStatusBadRequest: return "Bad Request";
    case kStatusNotFound: return "Not Found";
    case kStatusMethodNotAllowed: return "Method Not Allowed";
    case kStatusRequestTimeout: return "Request Timeout";
    case kStatusPayloadTooLarge: return "Payload Too Large";
    case kStatusHeadTooLarge: return "Request Header Fields Too Large";
    case kStatusServerError: return "Internal Server Error";
    default: return "Unknown";
  }
}

struct Request {
  std::string method;
  std::string target;
  bool http10 = false;
  Headers headers;  // names in lower case
  std::string body;
  bool body_dropped = false;  // longer than kMaxRequestBytes, read and not kept

  size_t Count(std::string_view name) const {
    size_t count = 0;
    for (const auto& [key, value] : headers) count += key == name ? 1 : 0;
    return count;
  }
  std::string Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return std::string();
  }
  // Whether the client asks for the connection to stay open after the reply.
  bool WantsKeepAlive() const {
    std::string connection = AsciiLower(Header("connection"));
    if (connection.find("close") != std::string::npos) return false;
    return !http10 || connection.find("keep-alive") != std::string::npos;
  }
};

struct Reply {
  int status = kStatusOk;
  std::string type = kReplyType;
  std::string body;
  Headers headers;
  bool close = false;
  bool drop = false;  // the connection is closed without this reply (a server behaviour)
  // A streamed body (Page::more): sent without a length, the connection then closed.
  std::function<bool(std::string*)> more;
};

Reply HacpReply(int status, std::string body, bool close) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.close = close;
  return reply;
}

Reply PlainReply(int status, std::string text) {
  return HacpReply(status, std::move(text) + "\n", true);
}

std::string Serialize(const Reply& reply, bool head_only) {
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + ' ' +
                    ReasonPhrase(reply.status) + "\r\n";
  out += "Content-Type: " + reply.type + "\r\n";
  if (!reply.more) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  out += reply.close || reply.more ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  if (!head_only) out += reply.body;
  return out;
}

// Decodes "%XX" escapes, and "+" as a space when `plus_is_space`; a text that does
// not decode stays as it came.
std::string UrlDecode(std::string_view text, bool plus_is_space) {
  std::string spaced(text);
  if (!plus_is_space) {
    // FormDecode reads "+" as a space: keep a literal one as its escape.
    spaced.clear();
    for (char c : text) spaced += c == '+' ? std::string("%2B") : std::string(1, c);
  }
  return FormDecode(spaced).value_or(std::string(text));
}

PageQuery ParseQuery(std::string_view query) {
  PageQuery out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t equals = pair.find('=');
    std::string_view name = pair.substr(0, equals);
    std::string_view value =
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    out.emplace(UrlDecode(name, true), UrlDecode(value, true));
  }
  return out;
}

// A worker's database connection, opened at its first request and kept for the next
// ones (opened again after a failure).
class WorkerStore {
 public:
  explicit WorkerStore(const std::string& db_path) : db_path_(db_path) {}
  Store* Get() {
    if (store_ == nullptr) {
      std::string error;
      store_ = Store::Open(db_path_, Store::OpenMode::kExisting, &error);
    }
    return store_.get();
  }

 private:
  const std::string& db_path_;
  std::unique_ptr<Store> store_;
};

// The answer to a complete request; runs in a worker.
Reply Answer(const std::string& db_path, WorkerStore& store, const Request& request) {
  if (request.method == "POST") {
    if (request.body_dropped) return HacpReply(kStatusOk, TooLargeReply(), false);
    HacpAnswer answer = AnswerHacp(store.Get(), request.body);
    // A slow reply (a server behaviour) holds this worker for its delay.
    if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
    Reply reply = HacpReply(kStatusOk, std::move(answer.reply), false);
    reply.drop = answer.drop;
    return reply;
  }
  std::string_view target = request.target;
  size_t question = target.find('?');
  std::string path = UrlDecode(target.substr(0, question), false);
  PageQuery query;
  if (question != std::string_view::npos) query = ParseQuery(target.substr(question + 1));
  Page page = ServePage(db_path, path, query);
  Reply reply;
  reply.status = page.status;
  reply.type = page.content_type;
  reply.headers = PageHeaders(page);
  reply.body = std::move(page.body);
  reply.more = std::move(page.more);
  reply.close = reply.close || static_cast<bool>(reply.more);
  return reply;
}

// A failure inside a handler is answered as a HACP server error (a plain error page
// to a GET); what failed is the server's business, not the client's.
Reply SafeAnswer(const std::string& db_path, WorkerStore& store, const Request& request) {
  try {
    return Answer(db_path, store, request);
  } catch (...) {
    if (request.method == "POST") return HacpReply(kStatusOk, ServerErrorReply(), false);
    return HacpReply(kStatusServerError, "Server error\n", false);
  }
}

bool ParseLength(std::string_view text, uint64_t* length) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *length);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// Reads a request line and its headers (the head without its blank last line).
std::optional<Request> ParseHead(std::string_view head) {
  Request request;
  bool first = true;
  while (!head.empty()) {
    size_t newline = head.find('\n');
    std::string_view line = head.substr(0, newline);
    head = newline == std::string_view::npos ? std::string_view() : head.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      size_t space = line.find(' ');
      size_t last = line.rfind(' ');
      if (space == std::string_view::npos || last == space) return std::nullopt;
      request.method = std::string(line.substr(0, space));
      request.target = std::string(line.substr(space + 1, last - space - 1));
      std::string_view version = line.substr(last + 1);
      if (version == "HTTP/1.0") {
        request.http10 = true;
      } else if (version != "HTTP/1.1") {
        return std::nullopt;
      }
      if (request.method.empty() || request.target.empty() || request.target[0] != '/') {
        return std::nullopt;
      }
      continue;
    }
    if (line.empty()) break;  // the blank line that ends the head
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    request.headers.emplace_back(AsciiLower(line.substr(0, colon)), std::string(value));
  }
  if (first) return std::nullopt;
  return request;
}

// Where a head ends: the position after its blank line, or npos.
size_t HeadEnd(std::string_view in) {
  for (size_t newline = in.find('\n'); newline != std::string_view::npos;
       newline = in.find('\n', newline + 1)) {
    size_t next = newline + 1;
    if (next < in.size() && in[next] == '\n') return next + 1;
    if (next + 1 < in.size() && in[next] == '\r' && in[next + 1] == '\n') return next + 2;
  }
  return std::string_view::npos;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

struct CmiServer::Loop {
  enum class Phase {
    kIdle,   // waiting for a request
    kHead,   // reading a request head
    kBody,   // reading its body
    kBusy,   // a worker answers it
    kWrite,  // writing the reply
    kDrain,  // reply written, the connection closes: reading what still comes
  };
  struct Connection {
    int fd = -1;
    Phase phase = Phase::kIdle;
    std::string in;
    Request request;
    uint64_t body_left = 0;
    std::string out;
    size_t written = 0;
    bool close_after = false;
    Clock::time_point deadline;       // of the phase
    Clock::time_point byte_deadline;  // of the next byte, while reading a request
    Clock::time_point waiting_since;  // since when it has waited for a request
    bool waits_for_large = false;     // its body needs the large-body slot, held by another
    std::function<bool(std::string*)> more;  // the rest of a streamed reply
  };
  struct Job {
    uint64_t id;
    Request request;
  };
  struct Done {
    uint64_t id;
    Reply reply;
    bool head_only;
  };

  Loop() {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      wake_read = fds[0];
      wake_write = fds[1];
    }
  }
  ~Loop() {
    for (int fd : {listen_fd, wake_read, wake_write}) {
      if (fd >= 0) close(fd);
    }
  }

  void Wake() {
    if (wake_write < 0) return;
    const char byte = 0;
    ssize_t ignored = write(wake_write, &byte, 1);
    (void)ignored;
  }

  // Serving state, guarded by `mutex` where the workers and Stop share it.
  std::mutex mutex;
  std::condition_variable changed;  // running, for Stop
  std::condition_variable work;     // jobs and workers_stop, for the workers
  bool stop_requested = false;
  bool running = false;
  std::deque<Job> jobs;
  std::deque<Done> done;
  bool workers_stop = false;

  int listen_fd = -1;
  int wake_read = -1;
  int wake_write = -1;
  // Owned by the thread in Run.
  std::map<uint64_t, Connection> connections;
  uint64_t next_id = 1;
  // The connection whose body may outgrow kSmallBodyBytes (0: none), from then until
  // its reply is taken or it closes.
  uint64_t large_owner = 0;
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

CmiServer::CmiServer(std::string db_path, ServerLimits limits)
    : db_path_(std::move(db_path)), limits_(limits), loop_(std::make_unique<Loop>()) {
  ::mallopt(M_ARENA_MAX, kMallocArenas);
  ::mallopt(M_MMAP_THRESHOLD, kMallocMapThreshold);
  sqlite3_soft_heap_limit64(kDatabaseCacheBytes);
  if (limits_.workers == 0) limits_.workers = 1;
  if (limits_.max_connections == 0) limits_.max_connections = 1;
}

CmiServer::~CmiServer() { Stop(); }

bool CmiServer::Bind(const ListenAddress& address, std::string* error) {
  host_ = address.host;
  port_ = -1;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(address.port);
  std::string why = "no address to bind";
  if (const int status = getaddrinfo(host_.c_str(), service.c_str(), &hints, &found); status != 0) {
    if (error != nullptr) *error = gai_strerror(status);
    return false;
  }
  for (addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
    int fd = socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC,
                    candidate->ai_protocol);
    if (fd < 0) {
      why = std::strerror(errno);
      continue;
    }
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(fd, candidate->ai_addr, candidate->ai_addrlen) != 0 ||
        listen(fd, kListenBacklog) != 0) {
      why = std::strerror(errno);  // "Address already in use", say
      close(fd);
      continue;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = bound.ss_family == AF_INET6
                ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    SetNonBlocking(fd);
    if (loop_->listen_fd >= 0) close(loop_->listen_fd);
    loop_->listen_fd = fd;
    break;
  }
  freeaddrinfo(found);
  if (port_ <= 0 && error != nullptr) *error = why;
  return port_ > 0;
}

std::string CmiServer::url() const { return ServerUrl(host_, port_); }

bool CmiServer::Run() {
  Loop& loop = *loop_;
  {
    std::lock_guard lock(loop.mutex);
    if (loop.stop_requested) return true;
    if (loop.listen_fd < 0 || loop.wake_read < 0) return false;
    loop.running = true;
    loop.workers_stop = false;
  }

  std::vector<std::thread> workers;
  for (size_t i = 0; i < limits_.workers; ++i) {
    workers.emplace_back([this, &loop] {
      WorkerStore store(db_path_);
      while (true) {
        Loop::Job job;
        {
          std::unique_lock lock(loop.mutex);
          loop.work.wait(lock, [&] { return loop.workers_stop || !loop.jobs.empty(); });
          if (loop.workers_stop) return;
          job = std::move(loop.jobs.front());
          loop.jobs.pop_front();
        }
        Reply reply = SafeAnswer(db_path_, store, job.request);
        {
          std::lock_guard lock(loop.mutex);
          loop.done.push_back({job.id, std::move(reply), job.request.method == "HEAD"});
        }
        loop.Wake();
      }
    });
  }

  auto& connections = loop.connections;
  const ServerLimits& limits = limits_;

  // The large-body slot is free again: the memory of the large request goes back to
  // the system, and the connections that waited for the slot are read again.
  auto release_large = [&] {
    loop.large_owner = 0;
    ::malloc_trim(0);
  };

  auto close_connection = [&](uint64_t id) {
    auto found = connections.find(id);
    if (found == connections.end()) return;
    close(found->second.fd);
    connections.erase(found);
    if (id == loop.large_owner) release_large();
  };

  auto start_write = [&](Loop::Connection& connection, const Reply& reply, bool head_only) {
    connection.out = Serialize(reply, head_only);
    connection.written = 0;
    connection.more = head_only ? nullptr : reply.more;
    connection.close_after = reply.close;
    connection.phase = Loop::Phase::kWrite;
    connection.deadline = Clock::now() + limits.write_time;
    // Bytes of a next request that came with this one wait for the reply to be out;
    // a connection that closes drops them.
    if (reply.close) {
      connection.in.clear();
      connection.request = Request();
    }
  };

  auto to_idle = [&](Loop::Connection& connection) {
    const auto now = Clock::now();
    connection.phase = Loop::Phase::kIdle;
    connection.request = Request();
    connection.deadline = now + limits.idle_time;
    connection.waiting_since = now;
  };

  // Moves a connection on with the bytes it has; false when it is to be closed.
  auto advance = [&](uint64_t id, Loop::Connection& connection) -> bool {
    while (true) {
      const auto now = Clock::now();
      switch (connection.phase) {
        case Loop::Phase::kIdle: {
          size_t start = connection.in.find_first_not_of("\r\n");
          connection.in.erase(0, start == std::string::npos ? connection.in.size() : start);
          if (connection.in.empty()) return true;
          connection.phase = Loop::Phase::kHead;
          connection.deadline = now + limits.head_time;
          connection.byte_deadline = now + limits.byte_time;
          continue;
        }
        case Loop::Phase::kHead: {
          size_t end = HeadEnd(connection.in);
          if (end == std::string::npos || end > kMaxHttpHeadBytes) {
            if (connection.in.size() > kMaxHttpHeadBytes) {
              start_write(connection, PlainReply(kStatusHeadTooLarge, "Request head too large"),
                          false);
              continue;
            }
            return true;
          }
          std::optional<Request> parsed = ParseHead(std::string_view(connection.in).substr(0, end));
          connection.in.erase(0, end);
          if (!parsed) {
            start_write(connection, PlainReply(kStatusBadRequest, "Malformed request"), false);
            continue;
          }
          Request& request = *parsed;
          const bool post = request.method == "POST";
          if (!post && request.method != "GET" && request.method != "HEAD") {
            Reply reply = PlainReply(kStatusMethodNotAllowed, "Only GET and POST are served");
            reply.headers.emplace_back("Allow", "GET, POST, HEAD");
            start_write(connection, reply, false);
            continue;
          }
          // HACP posts one form body with one length. Anything else is refused unread,
          // and the connection closed, since where its body ends cannot be trusted.
          uint64_t length = 0;
          const size_t lengths = request.Count("content-length");
          const bool multipart =
              AsciiLower(request.Header("content-type")).rfind("multipart/", 0) == 0;
          if (lengths > 1 || request.Count("transfer-encoding") > 0 ||
              (lengths == 1 && !ParseLength(request.Header("content-length"), &length)) ||
              (post && multipart)) {
            start_write(connection,
                        post ? HacpReply(kStatusBadRequest, MalformedRequestReply(), true)
                             : PlainReply(kStatusBadRequest, "Malformed request"),
                        false);
            continue;
          }
          if (length > kMaxHttpBodyBytes) {
            start_write(connection,
                        post ? HacpReply(kStatusPayloadTooLarge, TooLargeReply(), true)
                             : PlainReply(kStatusPayloadTooLarge, "Request too large"),
                        false);
            continue;
          }
          // Bytes past kMaxRequestBytes are read and dropped, so that an oversized body
          // still gets its error reply on a usable connection.
          request.body_dropped = length > kMaxRequestBytes;
          if (length > connection.in.size() &&
              AsciiLower(request.Header("expect")) == "100-continue") {
            const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
            ssize_t ignored = send(connection.fd, go_on.data(), go_on.size(), MSG_NOSIGNAL);
            (void)ignored;
          }
          connection.close_after = !request.WantsKeepAlive();
          connection.request = std::move(request);
          connection.body_left = length;
          connection.phase = Loop::Phase::kBody;
          connection.deadline = now + limits.body_time;
          connection.byte_deadline = now + limits.byte_time;
          continue;
        }
        case Loop::Phase::kBody: {
          size_t take = static_cast<size_t>(
              std::min<uint64_t>(connection.body_left, connection.in.size()));
          // One body at a time may grow past kSmallBodyBytes; the others wait, unread.
          if (!connection.request.body_dropped && loop.large_owner != id &&
              connection.request.body.size() + take > kSmallBodyBytes) {
            if (loop.large_owner != 0) {
              connection.waits_for_large = true;
              return true;
            }
            loop.large_owner = id;
          }
          if (!connection.request.body_dropped) {
            connection.request.body.append(connection.in, 0, take);
          }
          connection.in.erase(0, take);
          connection.body_left -= take;
          if (connection.body_left > 0) return true;
          connection.phase = Loop::Phase::kBusy;
          {
            std::lock_guard lock(loop.mutex);
            loop.jobs.push_back({id, std::move(connection.request)});
          }
          connection.request = Request();
          loop.work.notify_one();
          return true;
        }
        case Loop::Phase::kBusy:
          return true;
        case Loop::Phase::kWrite: {
          while (connection.written < connection.out.size()) {
            ssize_t sent = send(connection.fd, connection.out.data() + connection.written,
                                connection.out.size() - connection.written, MSG_NOSIGNAL);
            if (sent > 0) {
              connection.written += static_cast<size_t>(sent);
              continue;
            }
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
              return true;
            }
            return false;
          }
          connection.out.clear();
          // A streamed reply: its next chunk, read here in the loop's thread.
          if (connection.more) {
            connection.written = 0;
            if (connection.more(&connection.out)) {
              connection.deadline = now + limits.write_time;
              continue;
            }
            connection.more = nullptr;
          }
          if (connection.close_after) {
            shutdown(connection.fd, SHUT_WR);
            connection.phase = Loop::Phase::kDrain;
            connection.deadline = now + kDrainTime;
            return true;
          }
          to_idle(connection);
          continue;
        }
        case Loop::Phase::kDrain:
          connection.in.clear();
          return true;
      }
    }
  };

  // What a connection gets when its time runs out; false when it is simply closed.
  auto expire = [&](Loop::Connection& connection) -> bool {
    switch (connection.phase) {
      case Loop::Phase::kHead:
        start_write(connection, PlainReply(kStatusRequestTimeout, "Request head too slow"), false);
        return true;
      case Loop::Phase::kBody:
        start_write(connection,
                    connection.request.method == "POST"
                        ? HacpReply(kStatusBadRequest, IncompleteBodyReply(), true)
                        : PlainReply(kStatusRequestTimeout, "Request body too slow"),
                    false);
        return true;
      default:
        return false;
    }
  };

  // The connection that gives way to a new one: the one that has waited longest for a
  // request, never one that a worker answers or that is being answered.
  auto evict_one = [&]() -> bool {
    uint64_t oldest = 0;
    Clock::time_point since = Clock::time_point::max();
    for (const auto& [id, connection] : connections) {
      const bool waiting = connection.phase == Loop::Phase::kIdle ||
                           connection.phase == Loop::Phase::kHead ||
                           connection.phase == Loop::Phase::kDrain;
      if (waiting && connection.waiting_since < since) {
        since = connection.waiting_since;
        oldest = id;
      }
    }
    if (oldest == 0) return false;
    close_connection(oldest);
    return true;
  };

  std::vector<pollfd> polled;
  std::vector<uint64_t> polled_ids;
  std::vector<char> buffer(kReadChunk);
  bool served = true;
  while (true) {
    {
      std::lock_guard lock(loop.mutex);
      if (loop.stop_requested) break;
    }
    // Replies from the workers.
    std::deque<Loop::Done> finished;
    {
      std::lock_guard lock(loop.mutex);
      finished.swap(loop.done);
    }
    for (Loop::Done& item : finished) {
      auto found = connections.find(item.id);
      if (found == connections.end()) continue;
      Loop::Connection& connection = found->second;
      // The connection stays open only when the client asked for that.
      Reply& reply = item.reply;
      if (reply.drop) {
        close_connection(item.id);
        continue;
      }
      reply.close = reply.close || connection.close_after;
      if (item.id == loop.large_owner) release_large();
      start_write(connection, reply, item.head_only);
      if (!advance(item.id, connection)) close_connection(item.id);
    }

    // Connections that waited for the large-body slot, once it is free: one takes it,
    // the others wait again. Their time to send starts anew.
    if (loop.large_owner == 0) {
      std::vector<uint64_t> resumed_closed;
      for (auto& [id, connection] : connections) {
        if (!connection.waits_for_large) continue;
        connection.waits_for_large = false;
        const auto resumed = Clock::now();
        connection.deadline = resumed + limits.body_time;
        connection.byte_deadline = resumed + limits.byte_time;
        if (!advance(id, connection)) resumed_closed.push_back(id);
      }
      for (uint64_t id : resumed_closed) close_connection(id);
    }

    // Timeouts.
    const auto now = Clock::now();
    Clock::time_point next = now + std::chrono::seconds(1);
    std::vector<uint64_t> to_close;
    for (auto& [id, connection] : connections) {
      Clock::time_point due = connection.deadline;
      const bool reading = connection.phase == Loop::Phase::kHead ||
                           connection.phase == Loop::Phase::kBody;
      if (reading && connection.byte_deadline < due) due = connection.byte_deadline;
      if (connection.phase == Loop::Phase::kBusy || connection.waits_for_large) continue;
      if (due <= now) {
        if (!expire(connection) || !advance(id, connection)) to_close.push_back(id);
        continue;
      }
      if (due < next) next = due;
    }
    for (uint64_t id : to_close) close_connection(id);

    polled.clear();
    polled_ids.clear();
    polled.push_back({loop.wake_read, POLLIN, 0});
    polled_ids.push_back(0);
    polled.push_back({loop.listen_fd, POLLIN, 0});
    polled_ids.push_back(0);
    bool resume_now = false;
    for (auto& [id, connection] : connections) {
      if (connection.waits_for_large) {
        resume_now = resume_now || loop.large_owner == 0;
        continue;
      }
      short events = 0;
      switch (connection.phase) {
        case Loop::Phase::kIdle:
        case Loop::Phase::kHead:
        case Loop::Phase::kBody:
        case Loop::Phase::kDrain:
          events = POLLIN;
          break;
        case Loop::Phase::kWrite:
          events = POLLOUT;
          break;
        case Loop::Phase::kBusy:
          break;
      }
      if (events == 0) continue;
      polled.push_back({connection.fd, events, 0});
      polled_ids.push_back(id);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
    const int timeout =
        resume_now ? 0 : static_cast<int>(std::max<int64_t>(0, wait.count()) + 1);
    int ready = poll(polled.data(), polled.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      served = false;
      break;
    }
    if (polled[0].revents != 0) {
      char drain[64];
      while (read(loop.wake_read, drain, sizeof drain) > 0) {
      }
    }
    for (size_t i = 2; i < polled.size(); ++i) {
      if (polled[i].revents == 0) continue;
      const uint64_t id = polled_ids[i];
      auto found = connections.find(id);
      if (found == connections.end()) continue;
      Loop::Connection& connection = found->second;
      if (connection.phase == Loop::Phase::kWrite) {
        if (!advance(id, connection)) close_connection(id);
        continue;
      }
      ssize_t got = recv(connection.fd, buffer.data(), buffer.size(), 0);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (got <= 0) {
        // The client is gone, or has said all it will: a body cut short is answered.
        if (connection.phase == Loop::Phase::kBody && expire(connection) &&
            advance(id, connection)) {
          continue;
        }
        close_connection(id);
        continue;
      }
      if (connection.phase == Loop::Phase::kDrain) continue;
      connection.in.append(buffer.data(), static_cast<size_t>(got));
      connection.byte_deadline = Clock::now() + limits.byte_time;
      if (!advance(id, connection)) close_connection(id);
    }
    if (polled[1].revents != 0) {
      for (size_t accepted = 0; accepted < kMaxAcceptsPerTurn; ++accepted) {
        int fd = accept4(loop.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        // Replies go out at once: with Nagle's algorithm a kept-alive connection waits
        // for the client's delayed acknowledgement before each reply.
        int no_delay = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
        if (connections.size() >= limits.max_connections && !evict_one()) {
          close(fd);
          continue;
        }
        Loop::Connection connection;
        connection.fd = fd;
        to_idle(connection);
        connections.emplace(loop.next_id++, std::move(connection));
      }
    }
  }

  {
    std::lock_guard lock(loop.mutex);
    loop.workers_stop = true;
    loop.jobs.clear();
  }
  loop.work.notify_all();
  for (std::thread& worker : workers) worker.join();
  for (auto& [id, connection] : connections) close(connection.fd);
  connections.clear();
  {
    std::lock_guard lock(loop.mutex);
    loop.done.clear();
    loop.running = false;
  }
  loop.changed.notify_all();
  return served;
}

void CmiServer::Stop() {
  std::unique_lock lock(loop_->mutex);
  loop_->stop_requested = true;
  loop_->Wake();
  loop_->changed.wait(lock, [&] { return !loop_->running; });
}

}  // namespace qv::cmi
