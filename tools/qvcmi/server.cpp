#include "qvcmi/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "qvcmi/connection_bounds.h"
#include "qvcmi/form.h"
#include "qvcmi/http_request.h"
#include "qvcmi/pages.h"
#include "qvcmi/protocol.h"

namespace qv::cmi {
namespace {

using Headers = HttpHeaders;

constexpr int kMaxPort = 65535;
// Connections the system queues before they are accepted. A burst of connections (a
// crowd of clients that reconnect at once) beyond it has the system drop the SYN of the
// next one, which its client sends again only a second later.
constexpr int kListenBacklog = 1024;
constexpr size_t kReadChunk = size_t{64} << 10;
constexpr size_t kMaxAcceptsPerTurn = 64;
// After a reply that closes the connection, what the client still sends is read and
// dropped for this long, so that the reply is not lost to a reset.
constexpr auto kDrainTime = std::chrono::seconds(1);
// The pause before the listening socket is looked at again after accept found no
// descriptor (or memory) for a new connection; it doubles while that lasts.
constexpr auto kAcceptBackoffMin = std::chrono::milliseconds(10);
constexpr auto kAcceptBackoffMax = std::chrono::milliseconds(1000);
// A connection accepted less than this ago that has sent nothing yet is fresh: its
// request may be on its way (PickEviction).
constexpr auto kFreshTime = std::chrono::milliseconds(500);
// Newcomers answered 503 at once, beyond the connections held; one past them is closed.
constexpr size_t kMaxRefusing = 256;

constexpr int kStatusContinue = 100;
constexpr int kStatusMethodNotAllowed = 405;
constexpr int kStatusRequestTimeout = 408;
constexpr int kStatusLengthRequired = 411;
constexpr int kStatusPayloadTooLarge = 413;
constexpr int kStatusMisdirected = 421;
constexpr int kStatusHeadTooLarge = 431;
constexpr int kStatusUnavailable = 503;
constexpr char kReplyType[] = "text/plain";
// How many malloc arenas the server's threads share. Each worker would otherwise keep
// an arena of its own, holding on to the memory of the largest request it served.
constexpr int kMallocArenas = 2;
// Blocks from this size up are mapped for themselves and unmapped when freed. Setting it
// also stops malloc from raising it after each large block freed, which would otherwise
// put the next request's large body and its parsed copy on the heap, where freed memory
// stays resident between small blocks still in use.
constexpr int kMallocMapThreshold = 128 << 10;
// Free memory at the top of a heap past this goes back to the system at once. At
// malloc's 128 KiB the writer's heap shrank after each group and grew again for the
// next (a system call each way); what a large request took is still given back after
// it (ReleaseLarge).
constexpr int kMallocTrimThreshold = 1 << 20;
// What all the workers' database connections may hold in their page caches together;
// past it SQLite drops cached pages. Without it each worker's cache grows to its default
// of some 2 MiB as the database grows, so the server's memory grew with each worker that
// had served a long lesson.
constexpr sqlite3_int64 kDatabaseCacheBytes = sqlite3_int64{4} << 20;
// The most requests that store results the writer answers in one transaction; more
// waiting wait for the next.
constexpr size_t kMaxWriteGroup = 64;
// Results that arrive faster than the disk flushes are gathered: when the writer comes
// back from a commit to at least kGatherFrom requests waiting (they came in while it
// committed), or its last gathering brought in at least kGatherOn more, it waits up to
// kGatherTime more before it begins the next group, unless every connection held has a
// request waiting already. One flush then serves several times more requests, for as
// long as they keep coming that fast. Otherwise a group is begun at once: a request that
// finds the writer idle, or one or two others waiting, does not wait, so that under
// light load nothing waits and a moderate one only seldom starts a gathering.
constexpr size_t kGatherFrom = 3;
constexpr size_t kGatherOn = 2;
constexpr auto kGatherTime = std::chrono::milliseconds(1);

const char* ReasonPhrase(int status) {
  switch (status) {
    case kStatusContinue:
      return "Continue";
    case kStatusOk:
      return "OK";
    case kStatusBadRequest:
      return "Bad Request";
    case kStatusNotFound:
      return "Not Found";
    case kStatusMethodNotAllowed:
      return "Method Not Allowed";
    case kStatusRequestTimeout:
      return "Request Timeout";
    case kStatusLengthRequired:
      return "Length Required";
    case kStatusPayloadTooLarge:
      return "Payload Too Large";
    case kStatusMisdirected:
      return "Misdirected Request";
    case kStatusHeadTooLarge:
      return "Request Header Fields Too Large";
    case kStatusServerError:
      return "Internal Server Error";
    case kStatusUnavailable:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

struct Reply {
  int status = kStatusOk;
  std::string type = kReplyType;
  std::string body;
  Headers headers;
  bool close = false;
  bool drop = false;  // the connection is closed without this reply (a server behaviour)
  // A streamed body (Page::more): sent without a length, the connection then closed.
  std::function<bool(std::string*)> more;
  // A sign-on that waits (HacpAnswer::retry_at), and a reply held back (hold_until).
  std::optional<Clock::time_point> retry_at;
  std::optional<Clock::time_point> hold_until;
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

// The reply to a client that the server has no room for now: the HACP server error to
// a POST (a lesson reads it), a plain text otherwise; either with Retry-After.
Reply BusyReply(bool post, std::chrono::seconds retry_after, bool close) {
  Reply reply = post ? HacpReply(kStatusUnavailable, ServerErrorReply(), close)
                     : PlainReply(kStatusUnavailable, "Server busy");
  reply.close = close;
  reply.headers.emplace_back("Retry-After", std::to_string(retry_after.count()));
  return reply;
}

// A body up to this size goes out in one send with its head; a longer one is sent from
// the reply itself, not copied behind the head.
constexpr size_t kCopiedBodyBytes = size_t{16} << 10;

std::string SerializeHead(const Reply& reply) {
  std::string out =
      "HTTP/1.1 " + std::to_string(reply.status) + ' ' + ReasonPhrase(reply.status) + "\r\n";
  out += "Content-Type: " + reply.type + "\r\n";
  if (!reply.more) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  out += reply.close || reply.more ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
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

// How the delay of a slow reply (a server behaviour) is kept.
enum class Delay {
  kSleep,  // the worker waits, then replies
  kHold,   // the reply is made now and held back by the serving loop
};

// The answer to a complete request; runs in a worker.
Reply Answer(const std::string& db_path, WorkerStore& store, const HttpRequest& request,
             const RequestContext& sign_on, Delay delay) {
  if (request.method == "POST") {
    if (request.body_dropped) return HacpReply(kStatusOk, TooLargeReply(), false);
    HacpAnswer answer = AnswerHacp(store.Get(), request.body, &sign_on);
    std::optional<Clock::time_point> hold_until = answer.hold_until;
    if (answer.delay.count() > 0) {
      if (delay == Delay::kSleep) {
        std::this_thread::sleep_for(answer.delay);
      } else {
        const Clock::time_point until = Clock::now() + answer.delay;
        hold_until = hold_until ? std::max(*hold_until, until) : until;
      }
    }
    Reply reply = HacpReply(kStatusOk, std::move(answer.reply), false);
    reply.drop = answer.drop;
    reply.retry_at = answer.retry_at;
    reply.hold_until = hold_until;
    if (answer.busy) {
      reply.status = kStatusUnavailable;
      reply.headers.emplace_back("Retry-After", std::to_string(sign_on.retry_after.count()));
    }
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
Reply SafeAnswer(const std::string& db_path, WorkerStore& store, const HttpRequest& request,
                 const RequestContext& sign_on, Delay delay = Delay::kSleep) {
  try {
    return Answer(db_path, store, request, sign_on, delay);
  } catch (...) {
    if (request.method == "POST") return HacpReply(kStatusOk, ServerErrorReply(), false);
    return HacpReply(kStatusServerError, "Server error\n", false);
  }
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Whether `host` (RequestHost) names this machine's loopback: "localhost", an address
// of 127.0.0.0/8 or "::1".
bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "localhost.") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace

// The serving loop. One thread (the one in Run) owns the connections and moves each
// through its phases; the workers only answer complete requests. Each bound on what a
// client may hold is a method of its own: Admit (connections in all and per address),
// ExpireDue (the times of each phase and the body rate), ResumeSlotWaiters (the
// large-body slot), and AcceptNew (its back-off when descriptors run out).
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
    std::string address;  // the client's ClientKey
    Phase phase = Phase::kIdle;
    std::string in;
    HttpRequest request;
    uint64_t body_left = 0;
    std::string out;
    size_t written = 0;
    bool close_after = false;
    Clock::time_point deadline;              // of the phase
    Clock::time_point byte_deadline;         // of the next byte, while reading a request
    Clock::time_point waiting_since;         // since when it has waited for a request
    Clock::time_point accepted;              // when it was accepted
    bool requested = false;                  // whether it has begun a request yet
    ReadRate rate;                           // of the request being read
    bool waits_for_slot = false;             // its body needs the large-body slot, held by another
    Clock::time_point slot_since;            // since when it has waited for the slot
    std::function<bool(std::string*)> more;  // the rest of a streamed reply
    std::string body_out;                    // a long reply body, sent after `out`
    size_t charged = 0;                      // bytes counted as unsent (max_unsent_bytes)
    Clock::time_point began;                 // when the request being read began
    bool refused = false;                    // a newcomer answered 503 and closed
    // A sign-on that waits until `wait_until` to be answered again (retry_request), or
    // a reply held back until then (held).
    Clock::time_point wait_until;
    std::optional<HttpRequest> retry_request;
    std::optional<Reply> held;
    uint32_t armed = 0;       // the events it waits for in the epoll set, once (none: none)
    bool registered = false;  // whether its descriptor is in the epoll set
  };
  struct Job {
    uint64_t id;
    HttpRequest request;
    std::string address;
  };
  // Requests that store results, answered by the writer (StartWorkers) in groups.
  static bool ForWriter(const HttpRequest& request) {
    return request.method == "POST" && !request.body_dropped && WritesResults(request.body);
  }
  struct Done {
    uint64_t id;
    Reply reply;
    bool head_only;
    HttpRequest request;  // given back for a sign-on that waits
    std::string address;
  };

  Loop() {
    int fds[2];
    epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      wake_read = fds[0];
      wake_write = fds[1];
      epoll_event wake{};
      wake.events = EPOLLIN;
      wake.data.u64 = kWakeEvent;
      if (epoll_fd < 0 || epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_read, &wake) != 0) {
        close(wake_read);
        close(wake_write);
        wake_read = wake_write = -1;
      }
    }
  }
  ~Loop() {
    for (int fd : {listen_fd, wake_read, wake_write, epoll_fd}) {
      if (fd >= 0) close(fd);
    }
  }

  // Wakes the loop from its wait; once until the loop has woken, whoever asks.
  void Wake() {
    if (wake_write < 0 || wake_pending.exchange(true)) return;
    const char byte = 0;
    ssize_t ignored = write(wake_write, &byte, 1);
    (void)ignored;
  }

  // --- The workers.
  void StartWorkers(const std::string& db_path);
  void StartWriter(const std::string& db_path);
  void StopWorkers();
  void TakeReplies();

  // --- A connection's phases. Each moves it on with the bytes it has; false when it
  // is to be closed.
  bool Advance(uint64_t id, Connection& connection);
  bool ReadHead(Connection& connection);
  bool ReadBody(uint64_t id, Connection& connection);
  bool WriteReply(Connection& connection);
  void StartWrite(Connection& connection, Reply reply, bool head_only);
  // Charges a reply of `bytes` to the unsent budget; false when it does not fit.
  bool ChargeReply(Connection& connection, size_t bytes);
  void Uncharge(Connection& connection);
  // Whether a request may name `host` (RequestHost).
  bool HostServed(const std::string& host) const;
  void ToIdle(Connection& connection);
  // What a connection gets when its time runs out; false when it is simply closed.
  bool Expire(Connection& connection);
  void CloseConnection(uint64_t id);
  void ReleaseLarge();

  // --- The bounds.
  void ResumeSlotWaiters();
  // Closes or answers the connections past a bound; the next time one is due.
  Clock::time_point ExpireDue(Clock::time_point now);
  // Whether a new connection from `address` may be held, after making room for it;
  // `sent`: whether it has sent something already.
  bool Admit(bool sent);
  // Cuts off the slowest connections of the addresses past max_slow_per_address, and of
  // the address with the most while all are past max_slow.
  void BoundSlow(Clock::time_point now);
  void AcceptNew();

  // --- One turn of the loop: waits for sockets (at most until `next`), then reads
  // and writes what is ready. False when poll failed.
  bool PollOnce(Clock::time_point next);
  void ReadReady(uint64_t id, Connection& connection);

  // Serving state, guarded by `mutex` where the workers and Stop share it.
  std::mutex mutex;
  std::condition_variable changed;     // running, for Stop
  std::condition_variable work;        // jobs and workers_stop, for the workers
  std::condition_variable write_work;  // writes and workers_stop, for the writer
  bool stop_requested = false;
  bool running = false;
  std::deque<Job> jobs;
  std::deque<Job> writes;  // the writer's jobs (ForWriter)
  // While the writer gathers a group (kGatherTime), and the number of waiting writes
  // that completes it.
  bool write_gathering = false;
  size_t gather_until = 0;
  // The connections held, for the writer (set by the loop).
  std::atomic<size_t> open_connections{0};
  std::deque<Done> done;
  bool workers_stop = false;

  int listen_fd = -1;
  int wake_read = -1;
  int wake_write = -1;
  // Owned by the thread in Run.
  ServerLimits limits;
  std::vector<std::thread> workers;
  std::thread writer;
  std::map<uint64_t, Connection> connections;
  uint64_t next_id = 1;
  // The connection whose body may outgrow kSmallBodyBytes (0: none), from then until
  // its reply is taken or it closes.
  uint64_t large_owner = 0;
  // Whether a connection may wait for the slot: set when one begins to, cleared when a
  // look at them all finds none left (ResumeSlotWaiters), so that the loop does not look
  // at every connection on each turn for nothing.
  bool slot_waited = false;
  // Replies made and not yet taken (limits.max_unsent_bytes), shared with the workers.
  ReplyBudget replies{0, 0};
  // Newcomers being answered 503 (not counted in max_connections, at most kMaxRefusing).
  size_t refusing = 0;
  std::vector<std::string> hosts;  // served besides the loopback names (AllowHost, Bind)
  SignOnThrottle throttle;
  // While accept fails for want of descriptors (or memory) the listening socket is
  // left alone until then, so that the loop does not spin on it.
  Clock::time_point accept_paused_until;
  std::chrono::milliseconds accept_backoff{0};
  // The descriptors waited on: the wake pipe always, the listening socket while it
  // accepts, each connection once for what its phase waits for (EPOLLONESHOT), armed
  // again only when it is to wait again, so that a wait costs what is ready, not a
  // look at every connection.
  static constexpr uint64_t kWakeEvent = ~uint64_t{0};
  static constexpr uint64_t kListenEvent = ~uint64_t{0} - 1;
  int epoll_fd = -1;
  std::atomic<bool> wake_pending{false};
  bool listen_armed = false;
  bool listen_registered = false;
  std::vector<epoll_event> ready_events = std::vector<epoll_event>(256);
  std::vector<char> buffer = std::vector<char>(kReadChunk);
};

void CmiServer::Loop::StartWorkers(const std::string& db_path) {
  for (size_t i = 0; i < limits.workers; ++i) {
    // Opened here, before the first connection is accepted, so that the database's
    // descriptors are held before connections can take them all.
    auto opened = std::make_unique<WorkerStore>(db_path);
    opened->Get();
    workers.emplace_back([this, &db_path, held = std::move(opened)] {
      WorkerStore& store = *held;
      while (true) {
        Job job;
        {
          std::unique_lock lock(mutex);
          work.wait(lock, [&] { return workers_stop || !jobs.empty(); });
          if (workers_stop) return;
          job = std::move(jobs.front());
          jobs.pop_front();
        }
        const RequestContext sign_on{&throttle, &replies, job.address, limits.retry_after};
        Reply reply = SafeAnswer(db_path, store, job.request, sign_on);
        const bool head_only = job.request.method == "HEAD";
        HttpRequest kept;
        if (reply.retry_at) kept = std::move(job.request);
        {
          std::lock_guard lock(mutex);
          done.push_back(
              {job.id, std::move(reply), head_only, std::move(kept), std::move(job.address)});
        }
        Wake();
      }
    });
  }
}

// The results a lesson sends are stored by one thread on one database connection, in
// groups: every such request waiting when the writer is free is answered in one write
// transaction, committed and flushed to disk once, and its replies go out only after
// that commit. While one group waits for the disk the next one gathers. One connection
// that writes keeps its page cache warm, where connections taking turns would each
// read again what the others changed.
void CmiServer::Loop::StartWriter(const std::string& db_path) {
  auto opened = std::make_unique<WorkerStore>(db_path);
  opened->Get();
  writer = std::thread([this, &db_path, held = std::move(opened)] {
    WorkerStore& store = *held;
    std::vector<Job> group;
    std::vector<Done> answered;
    size_t gathered = 0;  // the requests that came in while it last gathered
    while (true) {
      group.clear();
      answered.clear();
      {
        std::unique_lock lock(mutex);
        write_work.wait(lock, [&] { return workers_stop || !writes.empty(); });
        if (workers_stop) return;
        // The loop wakes the writer while it gathers only when the group is complete.
        gather_until = std::min(kMaxWriteGroup, open_connections.load());
        const size_t waiting = writes.size();
        if ((waiting >= kGatherFrom || gathered >= kGatherOn) && waiting < gather_until) {
          write_gathering = true;
          write_work.wait_for(lock, kGatherTime,
                              [&] { return workers_stop || writes.size() >= gather_until; });
          write_gathering = false;
          if (workers_stop) return;
          gathered = writes.size() - waiting;
        } else {
          gathered = 0;
        }
        while (!writes.empty() && group.size() < kMaxWriteGroup) {
          group.push_back(std::move(writes.front()));
          writes.pop_front();
        }
      }
      Store* db = store.Get();
      // The group's exchange-log lines go out in one write, after its commit and before
      // its replies.
      ExchangeTraceBatch trace;
      // Without a group (the write lock not had in time) each is answered on its own.
      const bool together = db != nullptr && db->BeginGroup() == StoreStatus::kOk;
      for (Job& job : group) {
        const RequestContext sign_on{&throttle, &replies, job.address, limits.retry_after};
        // A slow reply is held back by the loop, not by this thread, which the others
        // in the group wait for.
        Reply reply = SafeAnswer(db_path, store, job.request, sign_on, Delay::kHold);
        answered.push_back(
            {job.id, std::move(reply), false, HttpRequest(), std::move(job.address)});
      }
      // What was not committed was not stored, whatever the replies said.
      if (together && db->CommitGroup() != StoreStatus::kOk) {
        for (Done& each : answered) each.reply.body = ServerErrorReply();
      }
      trace.Write();
      {
        std::lock_guard lock(mutex);
        for (Done& each : answered) done.push_back(std::move(each));
      }
      Wake();
    }
  });
}

void CmiServer::Loop::StopWorkers() {
  {
    std::lock_guard lock(mutex);
    workers_stop = true;
    jobs.clear();
    writes.clear();
  }
  work.notify_all();
  write_work.notify_all();
  for (std::thread& worker : workers) worker.join();
  workers.clear();
  if (writer.joinable()) writer.join();
}

// Replies from the workers go out.
void CmiServer::Loop::TakeReplies() {
  std::deque<Done> finished;
  {
    std::lock_guard lock(mutex);
    finished.swap(done);
  }
  for (Done& item : finished) {
    auto found = connections.find(item.id);
    if (found == connections.end()) continue;
    Connection& connection = found->second;
    // The connection stays open only when the client asked for that.
    Reply& reply = item.reply;
    if (reply.drop) {
      CloseConnection(item.id);
      continue;
    }
    if (item.id == large_owner) ReleaseLarge();
    if (reply.retry_at) {
      // A sign-on that must wait: asked again when its time comes (ExpireDue).
      connection.wait_until = *reply.retry_at;
      connection.retry_request = std::move(item.request);
      continue;
    }
    reply.close = reply.close || connection.close_after;
    // A reply that the unsent budget has no room for is not held: the client is told
    // to come back.
    if (!ChargeReply(connection, reply.body.size())) {
      reply = BusyReply(true, limits.retry_after, reply.close);
    }
    if (reply.hold_until && *reply.hold_until > Clock::now()) {
      connection.wait_until = *reply.hold_until;
      reply.hold_until.reset();
      connection.held = std::move(reply);
      continue;
    }
    StartWrite(connection, std::move(reply), item.head_only);
    if (!Advance(item.id, connection)) CloseConnection(item.id);
  }
}

void CmiServer::Loop::CloseConnection(uint64_t id) {
  auto found = connections.find(id);
  if (found == connections.end()) return;
  close(found->second.fd);
  Uncharge(found->second);
  if (found->second.refused) --refusing;
  connections.erase(found);
  open_connections = connections.size();
  if (id == large_owner) ReleaseLarge();
}

bool CmiServer::Loop::ChargeReply(Connection& connection, size_t bytes) {
  if (!replies.Charge(connection.address, bytes)) return false;
  connection.charged += bytes;
  return true;
}

void CmiServer::Loop::Uncharge(Connection& connection) {
  if (connection.charged == 0) return;
  replies.Release(connection.address, connection.charged);
  connection.charged = 0;
}

bool CmiServer::Loop::HostServed(const std::string& host) const {
  return IsLoopbackHost(host) || std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

// The large-body slot is free again: the memory of the large request goes back to the
// system, and the connections that waited for the slot are read again.
void CmiServer::Loop::ReleaseLarge() {
  large_owner = 0;
  ::malloc_trim(0);
}

void CmiServer::Loop::StartWrite(Connection& connection, Reply reply, bool head_only) {
  connection.out = SerializeHead(reply);
  connection.body_out.clear();
  if (!head_only) {
    if (reply.body.size() <= kCopiedBodyBytes) {
      connection.out += reply.body;
    } else {
      connection.body_out = std::move(reply.body);
    }
  }
  connection.written = 0;
  connection.more = head_only ? nullptr : std::move(reply.more);
  connection.close_after = reply.close;
  connection.phase = Phase::kWrite;
  connection.waits_for_slot = false;
  connection.deadline = Clock::now() + limits.write_time;
  // Bytes of a next request that came with this one wait for the reply to be out;
  // a connection that closes drops them.
  if (reply.close) {
    connection.in.clear();
    connection.request = HttpRequest();
  }
}

void CmiServer::Loop::ToIdle(Connection& connection) {
  const auto now = Clock::now();
  connection.phase = Phase::kIdle;
  connection.request = HttpRequest();
  connection.deadline = now + limits.idle_time;
  connection.waiting_since = now;
}

bool CmiServer::Loop::Advance(uint64_t id, Connection& connection) {
  while (true) {
    const Phase before = connection.phase;
    switch (connection.phase) {
      case Phase::kIdle: {
        const size_t start = connection.in.find_first_not_of("\r\n");
        connection.in.erase(0, start == std::string::npos ? connection.in.size() : start);
        if (connection.in.empty()) return true;
        const auto now = Clock::now();
        connection.phase = Phase::kHead;
        connection.requested = true;
        connection.began = now;
        connection.deadline = now + limits.head_time;
        connection.byte_deadline = now + limits.byte_time;
        connection.rate.Start(now);
        connection.rate.Add(connection.in.size());
        break;
      }
      case Phase::kHead:
        ReadHead(connection);
        break;
      case Phase::kBody:
        ReadBody(id, connection);
        break;
      case Phase::kBusy:
        return true;
      case Phase::kWrite:
        if (!WriteReply(connection)) return false;
        break;
      case Phase::kDrain:
        connection.in.clear();
        return true;
    }
    // A phase that could not move on waits for more bytes (or for the socket).
    if (connection.phase == before) return true;
  }
}

// A refused head gets a HACP reply when it is a POST (a lesson reads it), a plain one
// otherwise; either closes the connection, since where the next request would begin
// cannot be trusted.
namespace {
Reply RefusalReply(const HttpRequest& request, int status, std::string (*hacp)(),
                   const char* plain) {
  if (request.method == "POST") return HacpReply(status, hacp(), true);
  return PlainReply(status, plain);
}
}  // namespace

bool CmiServer::Loop::ReadHead(Connection& connection) {
  const size_t end = HeadEnd(connection.in);
  if (end == std::string::npos || end > kMaxHttpHeadBytes) {
    if (connection.in.size() > kMaxHttpHeadBytes) {
      StartWrite(connection, PlainReply(kStatusHeadTooLarge, "Request head too large"), false);
    }
    return true;
  }
  ParsedHead parsed = ParseHead(std::string_view(connection.in).substr(0, end));
  connection.in.erase(0, end);
  HttpRequest& request = parsed.request;
  if (parsed.error != HeadError::kNone) {
    StartWrite(connection,
               RefusalReply(request, kStatusBadRequest, MalformedRequestReply, "Malformed request"),
               false);
    return true;
  }
  const bool post = request.method == "POST";
  if (!post && request.method != "GET" && request.method != "HEAD") {
    Reply reply = PlainReply(kStatusMethodNotAllowed, "Only GET and POST are served");
    reply.headers.emplace_back("Allow", "GET, POST, HEAD");
    StartWrite(connection, reply, false);
    return true;
  }
  // HTTP/1.1 names one host; and only the names this server is reached by are served,
  // so that a page elsewhere cannot read the results through a name of its own that
  // resolves to loopback (DNS rebinding).
  const std::optional<std::string> host = RequestHost(request);
  if (!host) {
    StartWrite(connection,
               RefusalReply(request, kStatusBadRequest, MalformedRequestReply, "Malformed request"),
               false);
    return true;
  }
  if (!(host->empty() && request.http10) && !HostServed(*host)) {
    StartWrite(connection,
               RefusalReply(request, kStatusMisdirected, HostNotServedReply, "Host not served"),
               false);
    return true;
  }
  // HACP posts one form body with one length. Anything else is refused unread, and
  // the connection closed, since where its body ends cannot be trusted.
  uint64_t length = 0;
  switch (ReadFraming(request, kMaxHttpBodyBytes, &length)) {
    case Framing::kBody:
      break;
    case Framing::kMalformed:
      StartWrite(
          connection,
          RefusalReply(request, kStatusBadRequest, MalformedRequestReply, "Malformed request"),
          false);
      return true;
    case Framing::kLengthRequired:
      StartWrite(connection, HacpReply(kStatusLengthRequired, LengthRequiredReply(), true), false);
      return true;
    case Framing::kTooLarge:
      StartWrite(connection,
                 RefusalReply(request, kStatusPayloadTooLarge, TooLargeReply, "Request too large"),
                 false);
      return true;
  }
  // Bytes past kMaxRequestBytes are read and dropped, so that an oversized body still
  // gets its error reply on a usable connection.
  request.body_dropped = length > kMaxRequestBytes;
  if (length > connection.in.size() && request.WantsContinue()) {
    const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
    ssize_t ignored = send(connection.fd, go_on.data(), go_on.size(), MSG_NOSIGNAL);
    (void)ignored;
  }
  const auto now = Clock::now();
  connection.close_after = !request.WantsKeepAlive();
  connection.request = std::move(request);
  connection.body_left = length;
  connection.phase = Phase::kBody;
  connection.deadline = now + limits.body_time;
  connection.byte_deadline = now + limits.byte_time;
  connection.rate.Start(now);
  connection.rate.Add(std::min<uint64_t>(length, connection.in.size()));
  return true;
}

bool CmiServer::Loop::ReadBody(uint64_t id, Connection& connection) {
  const size_t take =
      static_cast<size_t>(std::min<uint64_t>(connection.body_left, connection.in.size()));
  HttpRequest& request = connection.request;
  // One body at a time may grow past kSmallBodyBytes; the others wait, unread.
  if (!request.body_dropped && large_owner != id && request.body.size() + take > kSmallBodyBytes) {
    if (large_owner != 0) {
      if (!connection.waits_for_slot) connection.slot_since = Clock::now();
      connection.waits_for_slot = true;
      slot_waited = true;
      return true;
    }
    large_owner = id;
    // Room for the whole body at once: grown by doubling, the old and the new buffer
    // would both be held while it is copied, near twice the body.
    request.body.reserve(request.body.size() + connection.body_left);
  }
  if (!request.body_dropped) request.body.append(connection.in, 0, take);
  connection.in.erase(0, take);
  connection.body_left -= take;
  if (connection.body_left > 0) return true;
  connection.phase = Phase::kBusy;
  const bool for_writer = ForWriter(request);
  bool wake = true;
  {
    std::lock_guard lock(mutex);
    (for_writer ? writes : jobs).push_back({id, std::move(request), connection.address});
    if (for_writer && write_gathering) wake = writes.size() >= gather_until;
  }
  connection.request = HttpRequest();
  if (wake) (for_writer ? write_work : work).notify_one();
  return true;
}

bool CmiServer::Loop::WriteReply(Connection& connection) {
  while (true) {
    if (connection.written == connection.out.size()) {
      if (connection.body_out.empty()) break;
      // The head is out: the long body next.
      connection.out.swap(connection.body_out);
      connection.body_out.clear();
      connection.written = 0;
      continue;
    }
    const ssize_t sent = send(connection.fd, connection.out.data() + connection.written,
                              connection.out.size() - connection.written, MSG_NOSIGNAL);
    if (sent > 0) {
      connection.written += static_cast<size_t>(sent);
      continue;
    }
    return sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }
  connection.out.clear();
  connection.out.shrink_to_fit();
  Uncharge(connection);
  // A streamed reply: its next chunk, read here in the loop's thread. The phase stays
  // the same, so the loop writes it when the socket takes more.
  if (connection.more) {
    connection.written = 0;
    if (connection.more(&connection.out)) {
      connection.deadline = Clock::now() + limits.write_time;
      return WriteReply(connection);
    }
    connection.more = nullptr;
  }
  if (connection.close_after) {
    shutdown(connection.fd, SHUT_WR);
    connection.phase = Phase::kDrain;
    connection.deadline = Clock::now() + kDrainTime;
    return true;
  }
  ToIdle(connection);
  return true;
}

bool CmiServer::Loop::Expire(Connection& connection) {
  switch (connection.phase) {
    case Phase::kHead:
      StartWrite(connection, PlainReply(kStatusRequestTimeout, "Request head too slow"), false);
      return true;
    case Phase::kBody:
      if (connection.waits_for_slot) {
        StartWrite(connection,
                   BusyReply(connection.request.method == "POST", limits.retry_after, true), false);
        return true;
      }
      StartWrite(connection,
                 connection.request.method == "POST"
                     ? HacpReply(kStatusBadRequest, IncompleteBodyReply(), true)
                     : PlainReply(kStatusRequestTimeout, "Request body too slow"),
                 false);
      return true;
    default:
      return false;
  }
}

// Connections that waited for the large-body slot, once it is free: the one that has
// waited longest takes it, the others wait again. The time to send a body starts anew
// for the one that is read again, since it was not read while it waited.
void CmiServer::Loop::ResumeSlotWaiters() {
  if (large_owner != 0 || !slot_waited) return;
  std::vector<std::pair<Clock::time_point, uint64_t>> waiting;
  for (auto& [id, connection] : connections) {
    if (connection.waits_for_slot) waiting.emplace_back(connection.slot_since, id);
  }
  std::sort(waiting.begin(), waiting.end());
  slot_waited = false;
  for (const auto& [since, id] : waiting) {
    if (large_owner != 0) {
      slot_waited = true;  // the rest wait on
      break;
    }
    Connection& connection = connections.at(id);
    connection.waits_for_slot = false;
    const auto resumed = Clock::now();
    connection.deadline = resumed + limits.body_time;
    connection.byte_deadline = resumed + limits.byte_time;
    connection.rate.Start(resumed);
    if (!Advance(id, connection)) CloseConnection(id);
  }
}

Clock::time_point CmiServer::Loop::ExpireDue(Clock::time_point now) {
  Clock::time_point next = now + std::chrono::seconds(1);
  std::vector<uint64_t> to_close;
  for (auto& [id, connection] : connections) {
    if (connection.phase == Phase::kBusy) {
      if (!connection.retry_request && !connection.held) continue;
      if (connection.wait_until > now) {
        next = std::min(next, connection.wait_until);
        continue;
      }
      if (connection.retry_request) {
        {
          std::lock_guard lock(mutex);
          jobs.push_back({id, std::move(*connection.retry_request), connection.address});
        }
        connection.retry_request.reset();
        work.notify_one();
        continue;
      }
      Reply reply = std::move(*connection.held);
      connection.held.reset();
      StartWrite(connection, std::move(reply), false);
      if (!Advance(id, connection)) to_close.push_back(id);
      continue;
    }
    Clock::time_point due = connection.deadline;
    bool past = false;
    if (connection.waits_for_slot) {
      due = connection.slot_since + limits.slot_wait_time;
    } else if (connection.phase == Phase::kHead || connection.phase == Phase::kBody) {
      due = std::min(due, connection.byte_deadline);
      if (connection.phase == Phase::kBody) {
        past = connection.rate.WindowTooSlow(now, limits.rate_window, limits.min_body_rate);
        due = std::min(due, connection.rate.window_end(limits.rate_window));
      }
    }
    if (past || due <= now) {
      if (!Expire(connection) || !Advance(id, connection)) to_close.push_back(id);
      continue;
    }
    next = std::min(next, due);
  }
  for (uint64_t id : to_close) CloseConnection(id);
  BoundSlow(now);
  return next;
}

void CmiServer::Loop::BoundSlow(Clock::time_point now) {
  // No more slow connections than connections in all: none to cut off.
  if (connections.size() <= std::min(limits.max_slow, limits.max_slow_per_address)) return;
  // The slow connections of each address, the slowest first.
  std::map<std::string, std::vector<std::pair<double, uint64_t>>> slow;
  size_t total = 0;
  for (auto& [id, connection] : connections) {
    if ((connection.phase != Phase::kHead && connection.phase != Phase::kBody) ||
        now - connection.began < limits.slow_time) {
      continue;
    }
    slow[connection.address].emplace_back(connection.rate.PerSecond(now), id);
    ++total;
  }
  if (total <= std::min(limits.max_slow, limits.max_slow_per_address)) return;
  std::vector<uint64_t> cut;
  for (auto& [address, list] : slow) {
    std::sort(list.begin(), list.end(), std::greater<>());
    while (list.size() > limits.max_slow_per_address) {
      cut.push_back(list.back().second);
      list.pop_back();
      --total;
    }
  }
  while (total > limits.max_slow) {
    auto most = std::max_element(slow.begin(), slow.end(), [](const auto& a, const auto& b) {
      return a.second.size() < b.second.size();
    });
    cut.push_back(most->second.back().second);
    most->second.pop_back();
    --total;
  }
  for (uint64_t id : cut) {
    Connection& connection = connections.at(id);
    if (!Expire(connection) || !Advance(id, connection)) CloseConnection(id);
  }
}

bool CmiServer::Loop::Admit(bool sent) {
  const auto held = [&] { return connections.size() - refusing; };
  if (held() < limits.max_connections) return true;
  // A connection accepted a moment ago may have sent its request since: it is read
  // first, so that it is not taken for an idle one (and one that has gone makes room).
  std::vector<uint64_t> unread;
  for (const auto& [id, connection] : connections) {
    if (connection.phase == Phase::kIdle && connection.in.empty()) unread.push_back(id);
  }
  for (uint64_t id : unread) {
    auto found = connections.find(id);
    if (found != connections.end()) ReadReady(id, found->second);
  }
  if (held() < limits.max_connections) return true;
  const auto now = Clock::now();
  std::vector<EvictionCandidate> candidates;
  for (const auto& [id, connection] : connections) {
    if (connection.refused) continue;
    EvictionCandidate candidate;
    candidate.id = id;
    switch (connection.phase) {
      case Phase::kIdle:
      case Phase::kDrain:
        // One accepted a moment ago has had no time to send its request yet.
        candidate.state = connection.phase == Phase::kIdle && !connection.requested &&
                                  now - connection.accepted < kFreshTime
                              ? EvictionCandidate::State::kFresh
                              : EvictionCandidate::State::kIdle;
        candidate.waiting_since = connection.waiting_since;
        break;
      case Phase::kHead:
      case Phase::kBody:
        if (connection.waits_for_slot || id == large_owner) break;
        candidate.state = EvictionCandidate::State::kReading;
        candidate.rate = connection.rate.PerSecond(now);
        break;
      case Phase::kBusy:
      case Phase::kWrite:
        break;
    }
    candidates.push_back(candidate);
  }
  std::optional<uint64_t> evicted = PickEviction(candidates, limits.min_body_rate, sent);
  if (!evicted) return false;
  CloseConnection(*evicted);
  return true;
}

void CmiServer::Loop::AcceptNew() {
  for (size_t accepted = 0; accepted < kMaxAcceptsPerTurn; ++accepted) {
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    const int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &peer_length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The connection stays queued; the listening socket is looked at again after a
        // pause that doubles while the want lasts.
        accept_backoff = std::clamp(accept_backoff * 2, kAcceptBackoffMin, kAcceptBackoffMax);
        accept_paused_until = Clock::now() + accept_backoff;
      }
      return;
    }
    accept_backoff = std::chrono::milliseconds(0);
    // Replies go out at once: with Nagle's algorithm a kept-alive connection waits for
    // the client's delayed acknowledgement before each reply.
    int no_delay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
    // What the client sent with its connection is read at once: whether it has sent
    // something decides whom it may replace, and one that has is not taken for idle.
    Connection connection;
    connection.fd = fd;
    connection.address = ClientKey(peer);
    connection.accepted = Clock::now();
    ToIdle(connection);
    const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      close(fd);
      continue;
    }
    if (got > 0) connection.in.assign(buffer.data(), static_cast<size_t>(got));
    const bool refused = !Admit(got > 0);
    if (refused && refusing >= kMaxRefusing) {
      close(fd);
      continue;
    }
    const uint64_t id = next_id++;
    Connection& admitted = connections.emplace(id, std::move(connection)).first->second;
    open_connections = connections.size();
    if (refused) {
      // No room: told so, and when to come back, rather than reset.
      ++refusing;
      admitted.refused = true;
      const bool post = admitted.in.rfind("POST", 0) == 0 || admitted.in.empty();
      StartWrite(admitted, BusyReply(post, limits.retry_after, true), false);
    }
    if (!Advance(id, admitted)) CloseConnection(id);
  }
}

void CmiServer::Loop::ReadReady(uint64_t id, Connection& connection) {
  if (connection.phase == Phase::kWrite) {
    if (!Advance(id, connection)) CloseConnection(id);
    return;
  }
  const ssize_t got = recv(connection.fd, buffer.data(), buffer.size(), 0);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (got <= 0) {
    // The client is gone, or has said all it will: a body cut short is answered.
    if (connection.phase == Phase::kBody && Expire(connection) && Advance(id, connection)) return;
    CloseConnection(id);
    return;
  }
  if (connection.phase == Phase::kDrain) return;
  connection.in.append(buffer.data(), static_cast<size_t>(got));
  connection.byte_deadline = Clock::now() + limits.byte_time;
  if (connection.phase == Phase::kHead || connection.phase == Phase::kBody) {
    connection.rate.Add(static_cast<uint64_t>(got));
  }
  if (!Advance(id, connection)) CloseConnection(id);
}

bool CmiServer::Loop::PollOnce(Clock::time_point next) {
  const auto now = Clock::now();
  const bool accepting = now >= accept_paused_until;
  if (!accepting) next = std::min(next, accept_paused_until);
  if (accepting != listen_armed) {
    epoll_event listen{};
    listen.events = accepting ? uint32_t{EPOLLIN} : 0;
    listen.data.u64 = kListenEvent;
    if (epoll_ctl(epoll_fd, listen_registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, listen_fd,
                  &listen) != 0) {
      return false;
    }
    listen_registered = true;
    listen_armed = accepting;
  }
  bool resume_now = false;
  for (auto& [id, connection] : connections) {
    uint32_t events = 0;
    if (connection.waits_for_slot) {
      resume_now = resume_now || large_owner == 0;
    } else {
      switch (connection.phase) {
        case Phase::kIdle:
        case Phase::kHead:
        case Phase::kBody:
        case Phase::kDrain:
          events = EPOLLIN;
          break;
        case Phase::kWrite:
          events = EPOLLOUT;
          break;
        case Phase::kBusy:
          break;
      }
    }
    if (events == connection.armed) continue;
    // A oneshot registration without events waits for nothing, hang-ups included.
    epoll_event wanted{};
    wanted.events = events | EPOLLONESHOT;
    wanted.data.u64 = id;
    if (epoll_ctl(epoll_fd, connection.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, connection.fd,
                  &wanted) != 0) {
      return false;
    }
    connection.registered = true;
    connection.armed = events;
  }
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
  const int timeout = resume_now ? 0 : static_cast<int>(std::max<int64_t>(0, wait.count()) + 1);
  const int ready =
      epoll_wait(epoll_fd, ready_events.data(), static_cast<int>(ready_events.size()), timeout);
  if (ready < 0) return errno == EINTR;
  bool accept_ready = false;
  for (int i = 0; i < ready; ++i) {
    const uint64_t id = ready_events[i].data.u64;
    if (id == kWakeEvent) {
      // Cleared before the replies are taken (the next TakeReplies), so that one made
      // after this wakes the loop again. One read takes what is there: a byte is
      // written only while none is pending, so a byte left over by a wake after this
      // one only makes the next wait return at once.
      wake_pending = false;
      char drain[64];
      ssize_t ignored = read(wake_read, drain, sizeof drain);
      (void)ignored;
    } else if (id == kListenEvent) {
      accept_ready = true;
    } else if (auto found = connections.find(id); found != connections.end()) {
      found->second.armed = 0;  // a oneshot registration is spent once it reports
      ReadReady(found->first, found->second);
    }
  }
  if (accept_ready) AcceptNew();
  return true;
}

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
  ::mallopt(M_TRIM_THRESHOLD, kMallocTrimThreshold);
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
    int fd =
        socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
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
    port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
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

void CmiServer::AllowHost(std::string_view name) {
  std::string host = AsciiLower(name);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  allowed_hosts_.push_back(std::move(host));
}

bool CmiServer::Run() {
  Loop& loop = *loop_;
  {
    std::lock_guard lock(loop.mutex);
    if (loop.stop_requested) return true;
    if (loop.listen_fd < 0 || loop.wake_read < 0) return false;
    loop.running = true;
    loop.workers_stop = false;
  }
  loop.limits = limits_;
  loop.replies.SetBounds(limits_.max_unsent_bytes, limits_.max_unsent_bytes_per_address);
  loop.hosts = allowed_hosts_;
  loop.hosts.push_back(AsciiLower(host_));
  loop.StartWorkers(db_path_);
  loop.StartWriter(db_path_);
  bool served = true;
  while (true) {
    {
      std::lock_guard lock(loop.mutex);
      if (loop.stop_requested) break;
    }
    loop.TakeReplies();
    loop.ResumeSlotWaiters();
    const Clock::time_point next = loop.ExpireDue(Clock::now());
    if (!loop.PollOnce(next)) {
      served = false;
      break;
    }
  }
  loop.StopWorkers();
  for (auto& [id, connection] : loop.connections) close(connection.fd);
  loop.connections.clear();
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
