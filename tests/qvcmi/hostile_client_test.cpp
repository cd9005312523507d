// Requests that no HACP client sends, written byte for byte on a loopback socket: each
// gets a HACP reply that says what was wrong and names nothing of the server's inside.
// And the database, which holds password hashes and session ids, is its owner's only.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "loopback.h"
#include "qvcmi/server.h"
#include "qvcmi_fixture.h"
#include "serve_process.h"

namespace qv::cmi {
namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

constexpr int kReplyTimeoutSeconds = 20;

// A loopback connection to `port` whose reads give up after kReplyTimeoutSeconds; -1
// when it could not connect.
int Connect(int port) { return ConnectLoopback(port, kReplyTimeoutSeconds); }

// Everything the server sends until it closes (or the read timeout).
std::string ReadToEnd(int fd) {
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, got);
  return answer;
}

// Whether the server has neither closed the connection nor sent anything on it.
bool StillWaiting(int fd) {
  char byte;
  const ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

std::string GetParamRequest(const std::string& sid) {
  const std::string body = "command=GetParam&version=2.0&session_id=" + sid;
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

class HostileClientTest : public CmiTest {
 protected:
  explicit HostileClientTest(ServerLimits limits = {}) : server_(db_, limits) {}

  void SetUp() override {
    CmiTest::SetUp();
    ASSERT_TRUE(server_.Bind({"127.0.0.1", 0}));
    thread_ = std::thread([this] { server_.Run(); });
    AddStudent("s1", "Ann Lee");
    AddLesson("L1", "C101");
    sid_ = Launch("s1", "L1");
  }
  void TearDown() override {
    server_.Stop();
    if (thread_.joinable()) thread_.join();
  }

  // Writes `request` and, when `half_close`, ends the sending side; the whole answer
  // (head and body) that the server gave before it closed or the timeout.
  std::string Exchange(const std::string& request, bool half_close) {
    const int fd = Connect(server_.port());
    EXPECT_GE(fd, 0);
    if (fd < 0) return "";
    EXPECT_EQ(static_cast<ssize_t>(request.size()), write(fd, request.data(), request.size()));
    if (half_close) shutdown(fd, SHUT_WR);
    std::string answer = ReadToEnd(fd);
    close(fd);
    return answer;
  }

  // A PutInteractions of `data` for the session, the whole answer.
  std::string SendPutInteractionsOverHttp(const std::string& data) {
    const std::string body =
        "command=PutInteractions&version=2.0&session_id=" + sid_ + "&AICC_Data=" + FormEncode(data);
    return Exchange(
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body,
        false);
  }

  CmiServer server_;
  std::thread thread_;
  std::string sid_;
};

struct HostileCase {
  const char* name;
  std::string headers;  // after the request line, each ending CR LF
  const char* body;
  bool half_close;  // the client stops sending after the body
  const char* status_line;
  const char* error_text;
};

const HostileCase kHostile[] = {
    {"multipart_form", "Content-Type: multipart/form-data; boundary=XX\r\nContent-Length: 64\r\n",
     "--XX\r\nContent-Disposition: form-data; name=\"command\"\r\n\r\nGetParam\r\n--XX--", false,
     "HTTP/1.1 400", "Malformed request"},
    {"two_content_lengths",
     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 16\r\n"
     "Content-Length: 5\r\n",
     "command=GetParam", false, "HTTP/1.1 400", "Malformed request"},
    {"short_body", "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 400\r\n",
     "command=GetParam", false, "HTTP/1.1 400", "Request body incomplete"},
    {"short_body_then_end",
     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 400\r\n",
     "command=GetParam", true, "HTTP/1.1 400", "Request body incomplete"},
    {"chunked_body",
     "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n",
     "10\r\ncommand=GetParam\r\n0\r\n\r\n", false, "HTTP/1.1 400", "Malformed request"},
    {"length_not_a_number",
     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1e3\r\n",
     "command=GetParam", false, "HTTP/1.1 400", "Malformed request"},
    {"length_beyond_any_body",
     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 99999999999\r\n",
     "command=GetParam", false, "HTTP/1.1 413", "Request too large"},
    // A header name is a token followed at once by its colon, and no line continues
    // the one before: a server that read these as headers would take the body below,
    // itself a request, as a second request.
    {"blank_before_colon_of_length",
     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length : 34\r\n",
     "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, "HTTP/1.1 400",
     "Malformed request"},
    {"blank_before_colon_of_transfer_encoding",
     "Content-Length: 5\r\nTransfer-Encoding : chunked\r\n",
     "0\r\n\r\nGET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, "HTTP/1.1 400",
     "Malformed request"},
    {"tab_before_colon_of_transfer_encoding",
     "Content-Length: 5\r\nTransfer-Encoding\t: chunked\r\n",
     "0\r\n\r\nGET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, "HTTP/1.1 400",
     "Malformed request"},
    {"folded_transfer_encoding",
     "Content-Length: 5\r\nX-Note: a\r\n transfer-encoding: chunked\r\n",
     "0\r\n\r\nGET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, "HTTP/1.1 400",
     "Malformed request"},
    {"nul_in_head", std::string("X-Note: a\0b\r\nContent-Length: 16\r\n", 33), "command=GetParam",
     false, "HTTP/1.1 400", "Malformed request"},
    {"control_byte_in_head", "X-Note: a\x1b[2Jb\r\nContent-Length: 16\r\n", "command=GetParam",
     false, "HTTP/1.1 400", "Malformed request"},
    {"no_length", "Content-Type: application/x-www-form-urlencoded\r\n", "command=GetParam", false,
     "HTTP/1.1 411", "Request length required"},
};

class HostileRequestTest : public HostileClientTest,
                           public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileRequestTest, GetsAHacpErrorReply) {
  const HostileCase& row = GetParam();
  const std::string request =
      std::string("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n") + row.headers + "\r\n" + row.body;
  const std::string answer = Exchange(request, row.half_close);
  EXPECT_THAT(answer, StartsWith(row.status_line));
  EXPECT_THAT(answer, HasSubstr(std::string("\r\n\r\nerror=1\r\nerror_text=") + row.error_text +
                                "\r\nversion=2.0\r\n"));
  EXPECT_THAT(answer, Not(HasSubstr("EXCEPTION")));
  EXPECT_THAT(answer, Not(HasSubstr("bad_function_call")));
  // One reply, and the connection closed: nothing after the head is read as a request.
  EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
  EXPECT_THAT(answer, HasSubstr("\r\nConnection: close\r\n"));
  // The server goes on serving.
  EXPECT_THAT(Exchange(GetParamRequest(sid_), false), HasSubstr("\r\n\r\nerror=0\r\n"));
}

INSTANTIATE_TEST_SUITE_P(All, HostileRequestTest, testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

// The database and the files SQLite keeps beside it in WAL mode.
TEST_F(HostileClientTest, DatabaseFilesAreTheOwnersOnly) {
  EXPECT_THAT(Post("command=GetParam&version=2.0&session_id=" + sid_), StartsWith("error=0"));
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat info {};
    const std::string path = db_ + suffix;
    if (stat(path.c_str(), &info) != 0) {
      ADD_FAILURE() << path << " is missing";
      continue;
    }
    EXPECT_EQ(0600u, info.st_mode & 0777u) << path;
  }
}

// Requests written back to back on one connection are each answered, in turn.
TEST_F(HostileClientTest, PipelinedRequestsAreAnsweredInTurn) {
  const std::string body = "command=GetParam&version=2.0&session_id=" + sid_;
  const std::string keep =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  const std::string answer = Exchange(keep + keep + GetParamRequest(sid_), false);
  size_t replies = 0;
  for (size_t at = answer.find("HTTP/1.1 200 OK\r\n"); at != std::string::npos;
       at = answer.find("HTTP/1.1 200 OK\r\n", at + 1)) {
    ++replies;
  }
  EXPECT_EQ(replies, 3u) << answer;
  EXPECT_THAT(answer, HasSubstr("\r\nConnection: close\r\n"));
}

// Requests that are not HTTP as a client sends it get a plain error and a closed
// connection; nothing reaches the HACP commands.
struct BrokenCase {
  const char* name;
  std::string request;
  const char* status_line;
};
const BrokenCase kBroken[] = {
    {"no_version", "POST /\r\n\r\n", "HTTP/1.1 400"},
    {"unknown_version", "POST / HTTP/2.0\r\n\r\n", "HTTP/1.1 400"},
    {"header_without_colon", "POST / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", "HTTP/1.1 400"},
    {"other_method", "DELETE / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 405"},
    {"head_too_large",
     "GET / HTTP/1.1\r\nX-Filler: " + std::string(kMaxHttpHeadBytes, 'x') + "\r\n\r\n",
     "HTTP/1.1 431"},
};
class BrokenRequestTest : public HostileClientTest,
                          public testing::WithParamInterface<BrokenCase> {};
TEST_P(BrokenRequestTest, GetsAnErrorAndAClosedConnection) {
  const std::string answer = Exchange(GetParam().request, false);
  EXPECT_THAT(answer, StartsWith(GetParam().status_line));
  EXPECT_THAT(answer, HasSubstr("\r\nConnection: close\r\n"));
  EXPECT_THAT(Exchange(GetParamRequest(sid_), false), HasSubstr("\r\n\r\nerror=0\r\n"));
}
INSTANTIATE_TEST_SUITE_P(All, BrokenRequestTest, testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

// Short bounds, and two workers: a server that let a slow client hold a worker would
// have none left for anyone else.
ServerLimits TightLimits() {
  ServerLimits limits;
  limits.head_time = std::chrono::seconds(8);
  limits.body_time = std::chrono::seconds(8);
  limits.byte_time = std::chrono::seconds(4);
  limits.idle_time = std::chrono::seconds(8);
  limits.max_connections = 200;
  limits.workers = 2;
  return limits;
}

class SlowClientTest : public HostileClientTest {
 protected:
  SlowClientTest() : HostileClientTest(TightLimits()) {}
};

// Clients that send a head or a body a byte a second, and clients that connect and
// send nothing, hang on; meanwhile every normal request is answered. Then the slow
// ones are cut off at their bound, each told why.
TEST_F(SlowClientTest, NormalRequestsAreServedWhileSlowAndIdleClientsHangOn) {
  constexpr int kSlowHeads = 20;
  constexpr int kSlowBodies = 20;
  constexpr int kIdle = 100;
  constexpr int kNormal = 10;
  const std::string slow_head = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  const std::string slow_body =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\ncommand=";
  std::vector<int> heads;
  std::vector<int> bodies;
  std::vector<int> idle;
  for (int i = 0; i < kSlowHeads; ++i) {
    heads.push_back(Connect(server_.port()));
    ASSERT_GE(heads.back(), 0);
    ASSERT_EQ(write(heads.back(), slow_head.data(), slow_head.size()),
              static_cast<ssize_t>(slow_head.size()));
  }
  for (int i = 0; i < kSlowBodies; ++i) {
    bodies.push_back(Connect(server_.port()));
    ASSERT_GE(bodies.back(), 0);
    ASSERT_EQ(write(bodies.back(), slow_body.data(), slow_body.size()),
              static_cast<ssize_t>(slow_body.size()));
  }
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(Connect(server_.port()));
    ASSERT_GE(idle.back(), 0);
  }
  // A byte a second keeps every slow client within the time allowed between bytes.
  std::atomic<bool> dripping{true};
  std::thread drip([&] {
    while (dripping) {
      for (int fd : heads) send(fd, "x", 1, MSG_NOSIGNAL);
      for (int fd : bodies) send(fd, "x", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });

  int served = 0;
  for (int i = 0; i < kNormal; ++i) {
    const std::string answer = Exchange(GetParamRequest(sid_), false);
    if (answer.find("\r\n\r\nerror=0\r\n") != std::string::npos) ++served;
  }
  EXPECT_EQ(served, kNormal);
  // The slow and idle clients are all still there, none answered yet.
  int waiting = 0;
  for (const std::vector<int>* group : {&heads, &bodies, &idle}) {
    for (int fd : *group) waiting += StillWaiting(fd) ? 1 : 0;
  }
  EXPECT_EQ(waiting, kSlowHeads + kSlowBodies + kIdle);

  // Past their bounds: 408 for a head, the HACP reply for a body; idle ones closed.
  for (int fd : heads) EXPECT_THAT(ReadToEnd(fd), StartsWith("HTTP/1.1 408"));
  for (int fd : bodies) {
    EXPECT_THAT(ReadToEnd(fd), HasSubstr("\r\n\r\nerror=1\r\nerror_text=Request body "
                                         "incomplete\r\n"));
  }
  for (int fd : idle) EXPECT_EQ(ReadToEnd(fd), "");
  dripping = false;
  drip.join();
  for (const std::vector<int>* group : {&heads, &bodies, &idle}) {
    for (int fd : *group) close(fd);
  }
}

class CrowdedServerTest : public HostileClientTest {
 protected:
  static ServerLimits FewConnections() {
    ServerLimits limits;
    limits.max_connections = 16;
    return limits;
  }
  CrowdedServerTest() : HostileClientTest(FewConnections()) {}
};

// More idle connections than the server holds: each new one takes the place of the
// one that has waited longest, so a client with a request always gets in.
TEST_F(CrowdedServerTest, IdleConnectionsGiveWayToNewOnes) {
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(Connect(server_.port()));
    ASSERT_GE(idle.back(), 0);
  }
  for (int i = 0; i < 5; ++i) {
    EXPECT_THAT(Exchange(GetParamRequest(sid_), false), HasSubstr("\r\n\r\nerror=0\r\n"));
  }
  // The oldest have been closed to make room.
  EXPECT_EQ(ReadToEnd(idle.front()), "");
  for (int fd : idle) close(fd);
}

// A request the server is still reading is not evicted for idle connections: the
// idle ones give way to each other.
TEST_F(CrowdedServerTest, IdleConnectionsGiveWayBeforeAHeadHalfSent) {
  const std::string request = GetParamRequest(sid_);
  const int sender = Connect(server_.port());
  ASSERT_GE(sender, 0);
  const size_t half = request.find("\r\n") + 2;
  ASSERT_EQ(write(sender, request.data(), half), static_cast<ssize_t>(half));
  // The server has read the half head before the others come.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<int> idle;
  for (int i = 0; i < 600; ++i) {
    idle.push_back(Connect(server_.port()));
    EXPECT_GE(idle.back(), 0);
  }
  const std::string rest = request.substr(half);
  EXPECT_EQ(send(sender, rest.data(), rest.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(rest.size()));
  EXPECT_THAT(ReadToEnd(sender), HasSubstr("\r\n\r\nerror=0\r\n"));
  close(sender);
  for (int fd : idle) close(fd);
}

// The server at exactly its bound of connections (one address holds them all: the
// bound is by count in all, per address only by what the connections cost): the last
// that fits is served with every earlier one still open; the next one makes room by
// closing the one that has waited longest, and the others stay.
class ConnectionBoundTest : public HostileClientTest {
 protected:
  static constexpr int kBound = 6;
  static ServerLimits Bound() {
    ServerLimits limits;
    limits.max_connections = kBound;
    return limits;
  }
  ConnectionBoundTest() : HostileClientTest(Bound()) {}

  // A GetParam on the kept-alive connection `fd`; its whole reply.
  std::string KeptAliveGetParam(int fd) {
    const std::string body = "command=GetParam&version=2.0&session_id=" + sid_;
    const std::string request =
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
      return "";
    }
    std::string answer;
    char buffer[4096];
    for (;;) {
      const size_t head_end = answer.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const size_t length_at = answer.find("Content-Length: ");
        if (length_at != std::string::npos && length_at < head_end) {
          const size_t length = std::stoul(answer.substr(length_at + 16));
          if (answer.size() >= head_end + 4 + length) return answer;
        }
      }
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) return answer;
      answer.append(buffer, static_cast<size_t>(got));
    }
  }
};

TEST_F(ConnectionBoundTest, TheConnectionPastTheBoundMakesRoom) {
  std::vector<int> kept;
  for (int i = 0; i < kBound; ++i) {
    kept.push_back(Connect(server_.port()));
    ASSERT_GE(kept.back(), 0);
    EXPECT_THAT(KeptAliveGetParam(kept.back()), HasSubstr("\r\n\r\nerror=0\r\n")) << i;
    // Each has waited longer than the next.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // At the bound, none has given way.
  for (int fd : kept) EXPECT_TRUE(StillWaiting(fd));
  const int next = Connect(server_.port());
  ASSERT_GE(next, 0);
  EXPECT_THAT(KeptAliveGetParam(next), HasSubstr("\r\n\r\nerror=0\r\n"));
  // The first, idle longest, was closed to make room (by the time the next one had its
  // answer); the others are kept.
  char byte;
  EXPECT_EQ(recv(kept.front(), &byte, 1, MSG_DONTWAIT | MSG_PEEK), 0) << "closed";
  for (size_t i = 1; i < kept.size(); ++i) EXPECT_TRUE(StillWaiting(kept[i])) << i;
  for (int fd : kept) close(fd);
  close(next);
}

// RFC 9112 has a server accept a target in absolute form; it is served as its path.
class AbsoluteTargetTest : public HostileClientTest,
                           public testing::WithParamInterface<const char*> {};
TEST_P(AbsoluteTargetTest, IsServedAsItsPath) {
  const std::string body = "command=GetParam&version=2.0&session_id=" + sid_;
  const std::string request = std::string("POST ") + GetParam() +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::string answer = Exchange(request, false);
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(answer, HasSubstr("\r\n\r\nerror=0\r\n"));
}
INSTANTIATE_TEST_SUITE_P(All, AbsoluteTargetTest,
                         testing::Values("http://127.0.0.1:1/", "HTTP://127.0.0.1",
                                         "http://[::1]:8080/?x=1"));

// "100 Continue" goes to an HTTP/1.1 client that waits for it, never to HTTP/1.0 one.
struct ContinueCase {
  const char* name;
  const char* version;
  bool interim;
};
const ContinueCase kContinues[] = {{"http11", "HTTP/1.1", true}, {"http10", "HTTP/1.0", false}};
class ContinueTest : public HostileClientTest, public testing::WithParamInterface<ContinueCase> {};
TEST_P(ContinueTest, InterimReplyOnlyForHttp11) {
  const std::string body = "command=GetParam&version=2.0&session_id=" + sid_;
  const std::string head = std::string("POST / ") + GetParam().version +
                           "\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                           "Content-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  const int fd = Connect(server_.port());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  char interim[64];
  const ssize_t got = recv(fd, interim, sizeof interim, MSG_DONTWAIT);
  if (GetParam().interim) {
    EXPECT_EQ(std::string(interim, std::max<ssize_t>(got, 0)), "HTTP/1.1 100 Continue\r\n\r\n");
  } else {
    EXPECT_LT(got, 0);
  }
  ASSERT_EQ(write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
  const std::string answer = ReadToEnd(fd);
  close(fd);
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(answer, HasSubstr("\r\n\r\nerror=0\r\n"));
}
INSTANTIATE_TEST_SUITE_P(All, ContinueTest, testing::ValuesIn(kContinues),
                         [](const auto& info) { return std::string(info.param.name); });

// Connections that send a body one byte every 3 s, kept at kTricklers (each one the
// server closes is opened again) from `from`, until Stop.
class Tricklers {
 public:
  static constexpr int kTricklers = 300;
  Tricklers(int port, const char* from) : port_(port), from_(from) {
    for (int i = 0; i < kTricklers; ++i) fds_.push_back(Open());
    thread_ = std::thread([this] { Run(); });
  }
  ~Tricklers() {
    running_ = false;
    thread_.join();
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  // How many of them were opened at least once, and how many were opened again.
  int opened() const { return opened_; }

 private:
  int Open() {
    static const std::string head =
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\ncommand=";
    const int fd = ConnectLoopback(port_, 0, from_);
    if (fd >= 0) {
      send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      ++opened_;
    }
    return fd;
  }
  void Run() {
    while (running_) {
      for (int& fd : fds_) {
        char byte;
        const ssize_t peek = fd < 0 ? 0 : recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
        const bool gone = fd < 0 || peek >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        if (gone || send(fd, "x", 1, MSG_NOSIGNAL) != 1) {
          if (fd >= 0) close(fd);
          fd = Open();
        }
      }
      for (int i = 0; i < 30 && running_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  }

  const int port_;
  const char* from_;
  std::vector<int> fds_;
  std::atomic<int> opened_{0};
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// 300 connections trickling bodies, from another address or from the lessons' own,
// hold neither the connections nor the workers: a normal request is answered within a
// second all the while.
class TrickleTest : public HostileClientTest, public testing::WithParamInterface<const char*> {};
TEST_P(TrickleTest, NormalRequestsAreAnsweredWithinASecond) {
  Tricklers tricklers(server_.port(), GetParam());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  constexpr int kNormal = 30;
  int answered = 0;
  for (int i = 0; i < kNormal; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const int fd = ConnectLoopback(server_.port(), 1);
    ASSERT_GE(fd, 0);
    const std::string request = GetParamRequest(sid_);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    const std::string answer = ReadToEnd(fd);
    close(fd);
    const bool in_time = std::chrono::steady_clock::now() - start < std::chrono::seconds(1);
    const bool ok = answer.find("\r\n\r\nerror=0\r\n") != std::string::npos;
    const int read_errno = errno;
    EXPECT_TRUE(in_time && ok) << "request " << i << ": "
                               << (ok ? "answered too late" : "not answered: " + answer)
                               << " after "
                               << std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start)
                                      .count()
                               << " ms, errno " << read_errno;
    answered += in_time && ok ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(answered, kNormal);
  EXPECT_GE(tricklers.opened(), Tricklers::kTricklers);
}
INSTANTIATE_TEST_SUITE_P(All, TrickleTest, testing::Values("127.0.0.2", "127.0.0.1"),
                         [](const auto& info) {
                           return std::string(info.index == 0 ? "other_address" : "same_address");
                         });

// Bounds on a body's time loose enough that a body sent steadily keeps its connection
// for seconds, so that only the bound a test is about cuts it off.
ServerLimits LooseBodyTimes() {
  ServerLimits limits;
  limits.body_time = std::chrono::seconds(60);
  limits.byte_time = std::chrono::seconds(30);
  return limits;
}

// Bodies must come at a minimum rate, window by window.
ServerLimits ShortRateWindow() {
  ServerLimits limits = LooseBodyTimes();
  limits.rate_window = std::chrono::seconds(1);
  return limits;
}
class BodyRateTest : public HostileClientTest {
 protected:
  BodyRateTest() : HostileClientTest(ShortRateWindow()) {}
};

// A body that trickles is cut off at the first window that brought too little, long
// before body_time, and is told why.
TEST_F(BodyRateTest, TrickleIsCutOffAtTheMinimumRate) {
  const int fd = Connect(server_.port());
  ASSERT_GE(fd, 0);
  const std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\nc";
  ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  std::atomic<bool> dripping{true};
  std::thread drip([&] {
    while (dripping) {
      send(fd, "x", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  const std::string answer = ReadToEnd(fd);
  dripping = false;
  drip.join();
  close(fd);
  EXPECT_THAT(answer, HasSubstr("\r\n\r\nerror=1\r\nerror_text=Request body incomplete\r\n"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Bodies that need the large-body slot and then trickle lose it, so a real large
// request waiting behind them is answered.
TEST_F(BodyRateTest, TricklingLargeBodiesDoNotHoldTheSlot) {
  constexpr int kHogs = 3;
  const std::string hog_head =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(8 << 20) +
      "\r\n\r\n";
  const std::string chunk(size_t{12} << 17, 'x');  // 1.5 MiB
  std::vector<int> hogs;
  std::vector<std::thread> writers;
  for (int i = 0; i < kHogs; ++i) {
    hogs.push_back(Connect(server_.port()));
    ASSERT_GE(hogs.back(), 0);
  }
  std::atomic<bool> dripping{true};
  for (int fd : hogs) {
    writers.emplace_back([&, fd] {
      send(fd, hog_head.data(), hog_head.size(), MSG_NOSIGNAL);
      // The part of the chunk that the server does not read stays queued: the
      // writer goes on to trickle only once it is taken.
      for (size_t sent = 0; sent < chunk.size() && dripping;) {
        const ssize_t n =
            send(fd, chunk.data() + sent, chunk.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          sent += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN) {
          return;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
      while (dripping && send(fd, "x", 1, MSG_NOSIGNAL) == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // A PutInteractions of 2.6 MiB, as a long lesson sends it.
  std::string data =
      "\"course_id\",\"student_id\",\"lesson_id\",\"date\",\"time\","
      "\"interaction_id\"\r\n";
  while (data.size() < (size_t{26} << 20) / 10) {
    data += "\"C101\",\"s1\",\"L1\",\"2027/01/02\",\"10:00:00\",\"q1\"\r\n";
  }
  const auto start = std::chrono::steady_clock::now();
  const std::string answer = SendPutInteractionsOverHttp(data);
  const auto took = std::chrono::steady_clock::now() - start;
  dripping = false;
  for (int fd : hogs) shutdown(fd, SHUT_RDWR);
  for (std::thread& writer : writers) writer.join();
  for (int fd : hogs) close(fd);
  EXPECT_THAT(answer, HasSubstr("\r\n\r\nerror=0\r\n"));
  EXPECT_LT(took, std::chrono::seconds(20));
}

// A short wait for the large-body slot.
ServerLimits ShortSlotWait() {
  ServerLimits limits = LooseBodyTimes();
  limits.slot_wait_time = std::chrono::seconds(1);
  return limits;
}
class SlotWaitTest : public HostileClientTest {
 protected:
  SlotWaitTest() : HostileClientTest(ShortSlotWait()) {}
};

// Sends all of `bytes` on `fd`; false when the connection fails.
bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// While one large body is sent steadily, well above min_body_rate but for longer than
// slot_wait_time, a second large body that waits for the slot gets the HACP server
// error with 503 and a closed connection; the first is then answered as usual.
TEST_F(SlotWaitTest, WaiterPastTheSlotWaitGetsAServerError) {
  std::string data =
      "\"course_id\",\"student_id\",\"lesson_id\",\"date\",\"time\","
      "\"interaction_id\"\r\n";
  while (data.size() < size_t{2} << 20) {
    data += "\"C101\",\"s1\",\"L1\",\"2027/01/02\",\"10:00:00\",\"q1\"\r\n";
  }
  const std::string body =
      "command=PutInteractions&version=2.0&session_id=" + sid_ + "&AICC_Data=" + FormEncode(data);
  const std::string request =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  // The owner sends past kSmallBodyBytes at once, so that it takes the slot, then the
  // rest (over 2 MiB, the data being 2 MiB before it is encoded) 16 KiB at a time
  // every 50 ms: 320 KiB a second at most, so for over 6 s.
  const size_t burst = request.size() - body.size() + kSmallBodyBytes + (size_t{64} << 10);
  constexpr size_t kStep = size_t{16} << 10;
  const int owner = Connect(server_.port());
  ASSERT_GE(owner, 0);
  std::atomic<bool> burst_sent{false};
  std::atomic<bool> owner_sent_all{false};
  std::thread writer([&] {
    if (!SendAll(owner, std::string_view(request).substr(0, burst))) return;
    burst_sent = true;
    for (size_t at = burst; at < request.size(); at += kStep) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!SendAll(owner, std::string_view(request).substr(at, kStep))) return;
    }
    owner_sent_all = true;
  });
  while (!burst_sent) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // The waiter sends a head and just past kSmallBodyBytes of a larger body, all of
  // which the server takes but the last bytes, which wait for the slot.
  const int waiter = Connect(server_.port());
  EXPECT_GE(waiter, 0);
  const std::string waiter_request =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(size_t{2} << 20) +
      "\r\n\r\ncommand=" + std::string(kSmallBodyBytes + 4096, 'x');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(SendAll(waiter, waiter_request));
  std::string answer;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(waiter, buffer, sizeof buffer)) > 0) answer.append(buffer, got);
  const bool owner_still_sending = !owner_sent_all;
  const auto took = std::chrono::steady_clock::now() - start;
  close(waiter);
  const std::string error = "error=1\r\nerror_text=Server error\r\nversion=2.0\r\n";
  EXPECT_EQ(answer,
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
            "Content-Length: " +
                std::to_string(error.size()) + "\r\nConnection: close\r\nRetry-After: 1\r\n\r\n" +
                error);
  EXPECT_EQ(got, 0) << "the connection was not closed";
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_TRUE(owner_still_sending) << "the slot was free before the wait ran out";

  writer.join();
  const std::string owner_answer = ReadToEnd(owner);
  close(owner);
  EXPECT_THAT(owner_answer, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(owner_answer, HasSubstr("\r\n\r\nerror=0\r\n"));
}

// The processor time a process has taken so far, in seconds.
double ProcessorSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  // After the name: state, then 10 more fields before utime and stime.
  for (int i = 0; i < 11; ++i) fields >> field;
  double user = 0;
  double system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// With fewer descriptors than connections waiting, the server does not spin on the
// connections it cannot take, and goes on serving those it has.
TEST_F(CmiTest, OutOfDescriptorsBacksOffAndServesWhatItHas) {
  AddStudent("s1", "Ann Lee");
  AddLesson("L1", "C101");
  const std::string sid = Launch("s1", "L1");
  ServeProcess serve(db_, "127.0.0.1:0", 64);
  ASSERT_TRUE(serve.started());
  const std::optional<std::string> line = serve.FirstLine();
  ASSERT_TRUE(line.has_value());
  const int port = PortOf(*line);
  std::vector<int> clients;
  for (int i = 0; i < 100; ++i) {
    clients.push_back(Connect(port));
    ASSERT_GE(clients.back(), 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double before = ProcessorSeconds(serve.pid());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_LT(ProcessorSeconds(serve.pid()) - before, 0.5);
  // The first connection was taken before the descriptors ran out.
  const std::string request = GetParamRequest(sid);
  ASSERT_EQ(write(clients.front(), request.data(), request.size()),
            static_cast<ssize_t>(request.size()));
  EXPECT_THAT(ReadToEnd(clients.front()), HasSubstr("\r\n\r\nerror=0\r\n"));
  EXPECT_TRUE(serve.Alive());
  for (int fd : clients) close(fd);
}

}  // namespace
}  // namespace qv::cmi
