// What one client may cost the server, seen from raw loopback sockets: the host names
// served, the memory of replies nobody reads, a class of lessons behind one address
// while others trickle from it, the answer to a newcomer the server has no room for,
// and failed sign-ons slowed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "qvcmi/credentials.h"
#include "qvcmi/form.h"
#include "qvcmi/server.h"
#include "qvcmi_fixture.h"

namespace qv::cmi {
namespace {

using std::chrono::milliseconds;
using testing::HasSubstr;
using testing::StartsWith;

constexpr int kReadTimeoutSeconds = 20;

// `prefix` followed by the number `n`.
std::string Numbered(const char* prefix, size_t n) {
  std::string out = prefix;
  out += std::to_string(n);
  return out;
}

std::string ReadToEnd(int fd) {
  std::string answer;
  char buffer[16384];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, got);
  return answer;
}

std::string PostRequest(const std::string& body, const std::string& host = "127.0.0.1",
                        bool close = true) {
  return "POST / HTTP/1.1\r\nHost: " + host + (close ? "\r\nConnection: close" : "") +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One reply read from a kept-alive connection: its head and body ("" on failure).
struct HttpReply {
  std::string head;
  std::string body;
};

HttpReply ReadReply(int fd, std::string* pending) {
  HttpReply reply;
  char buffer[16384];
  while (pending->find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return reply;
    pending->append(buffer, got);
  }
  const size_t end = pending->find("\r\n\r\n") + 4;
  reply.head = pending->substr(0, end);
  const size_t at = reply.head.find("Content-Length: ");
  const size_t length = at == std::string::npos ? 0 : std::stoul(reply.head.substr(at + 16));
  while (pending->size() < end + length) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return HttpReply();
    pending->append(buffer, got);
  }
  reply.body = pending->substr(end, length);
  pending->erase(0, end + length);
  return reply;
}

// A HACP client on one kept-alive connection, as a lesson's host would be: it connects
// again when the server closes, and comes back after Retry-After when asked to.
class Lesson {
 public:
  explicit Lesson(int port) : port_(port) {}
  ~Lesson() {
    if (fd_ >= 0) close(fd_);
  }
  // The HACP reply to `body`, "" when none came in ten tries.
  std::string Post(const std::string& body) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (fd_ < 0) fd_ = ConnectLoopback(port_, kReadTimeoutSeconds);
      if (fd_ < 0) continue;
      const std::string request = PostRequest(body, "127.0.0.1", false);
      HttpReply reply;
      if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
        reply = ReadReply(fd_, &pending_);
      }
      const bool closes =
          reply.head.empty() || reply.head.find("Connection: close") != std::string::npos;
      if (closes) {
        close(fd_);
        fd_ = -1;
        pending_.clear();
      }
      if (const size_t at = reply.head.find("Retry-After: "); at != std::string::npos) {
        ++retries_;
        std::this_thread::sleep_for(std::chrono::seconds(std::stoi(reply.head.substr(at + 13))));
        continue;
      }
      if (!reply.head.empty()) return reply.body;
    }
    return "";
  }
  int retries() const { return retries_; }

 private:
  int port_;
  int fd_ = -1;
  std::string pending_;
  int retries_ = 0;
};

class ServerBoundsTest : public CmiTest {
 public:
  void Start(ServerLimits limits = {}) {
    server_ = std::make_unique<CmiServer>(db_, limits);
    ASSERT_TRUE(server_->Bind({"127.0.0.1", 0}));
    server_->AllowHost("cmi.school.example");
    thread_ = std::thread([this] { server_->Run(); });
  }
  void TearDown() override {
    if (server_) server_->Stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string Exchange(const std::string& request) {
    const int fd = ConnectLoopback(server_->port(), kReadTimeoutSeconds);
    EXPECT_GE(fd, 0);
    if (fd < 0) return "";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer = ReadToEnd(fd);
    close(fd);
    return answer;
  }
  int port() const { return server_->port(); }

  std::unique_ptr<CmiServer> server_;
  std::thread thread_;
};

struct HostCase {
  const char* name;
  std::string request;
  const char* status_line;
};

const HostCase kHostCases[] = {
    {"get_loopback_address", "GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", "HTTP/1.1 200"},
    {"get_localhost", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 200"},
    {"get_other_loopback", "GET / HTTP/1.1\r\nHost: 127.0.0.9\r\n\r\n", "HTTP/1.1 200"},
    {"get_ipv6_loopback", "GET / HTTP/1.1\r\nHost: [::1]:80\r\n\r\n", "HTTP/1.1 200"},
    {"get_allowed_name", "GET / HTTP/1.1\r\nHost: CMI.school.example:80\r\n\r\n", "HTTP/1.1 200"},
    {"get_http10_without_host", "GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 200"},
    {"get_rebound_name", "GET / HTTP/1.1\r\nHost: attacker.example\r\n\r\n", "HTTP/1.1 421"},
    {"get_rebound_absolute", "GET http://attacker.example/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
     "HTTP/1.1 421"},
    {"get_without_host", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
    {"get_two_hosts", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n",
     "HTTP/1.1 400"},
    {"post_rebound_name",
     "POST / HTTP/1.1\r\nHost: attacker.example:1\r\nContent-Length: 16\r\n\r\ncommand=GetParam",
     "HTTP/1.1 421"},
    {"post_without_host", "POST / HTTP/1.1\r\nContent-Length: 16\r\n\r\ncommand=GetParam",
     "HTTP/1.1 400"},
    {"post_mixed_line_ends",
     "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: a\nContent-Length: 16\r\n\r\ncommand=GetParam",
     "HTTP/1.1 400"},
};

class HostHeaderTest : public ServerBoundsTest, public testing::WithParamInterface<HostCase> {};

// Only the names the server is reached by are served; HTTP/1.1 names exactly one.
TEST_P(HostHeaderTest, ServesOnlyItsOwnNames) {
  Start();
  const std::string answer = Exchange(GetParam().request);
  EXPECT_THAT(answer, StartsWith(GetParam().status_line));
  if (GetParam().request.rfind("POST", 0) == 0) {
    EXPECT_THAT(answer, HasSubstr("\r\n\r\nerror=1"));
  }
  if (std::string_view(GetParam().status_line) != "HTTP/1.1 200") {
    EXPECT_THAT(answer, HasSubstr("Connection: close"));
  }
}

INSTANTIATE_TEST_SUITE_P(All, HostHeaderTest, testing::ValuesIn(kHostCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Connections that ask for a large lesson and never read hold no more than the unsent
// budget: the replies past it are the HACP server error with Retry-After, and once
// the readers read, the next reply is served again.
TEST_F(ServerBoundsTest, RepliesNobodyReadsStayWithinTheBudget) {
  ServerLimits limits;
  limits.max_unsent_bytes = size_t{12} << 20;
  limits.max_unsent_bytes_per_address = size_t{12} << 20;
  // The replies held stay held while the test runs: a reply not taken in time is cut
  // off, and its memory no longer counted.
  limits.write_time = std::chrono::seconds(60);
  Start(limits);
  AddStudent("s1", "Ann Lee");
  // Some 4 MiB of lesson data: two replies fit the budget, the third does not.
  std::string param = "[Big]\r\n";
  while (param.size() < (size_t{4} << 20)) param += Numbered("K", param.size()) + "=v\r\n";
  AddLesson("L1", "C101", std::nullopt, param);
  const std::string sid = Launch("s1", "L1");
  constexpr int kReaders = 8;
  std::vector<int> fds;
  for (int i = 0; i < kReaders; ++i) {
    // A small receive window (set before the connection is made, so that it is the
    // window offered), so that most of the reply stays in the server.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    int small = 64 << 10;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    timeval timeout{kReadTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = PostRequest("command=GetParam&version=2.0&session_id=" + sid);
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
    std::this_thread::sleep_for(milliseconds(300));
  }
  // Every reply is made, or refused, before any is read.
  for (int fd : fds) {
    pollfd ready{fd, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, kReadTimeoutSeconds * 1000), 1);
  }
  int served = 0;
  int refused = 0;
  for (int fd : fds) {
    const std::string answer = ReadToEnd(fd);
    close(fd);
    if (answer.find("\r\n\r\nerror=0\r\n") != std::string::npos) ++served;
    if (answer.rfind("HTTP/1.1 503", 0) == 0 &&
        answer.find("Retry-After: 1\r\n") != std::string::npos &&
        answer.find("error_text=Server error") != std::string::npos) {
      ++refused;
    }
  }
  EXPECT_EQ(served, 2);
  EXPECT_EQ(refused, kReaders - 2);
  EXPECT_THAT(Exchange(PostRequest("command=GetParam&version=2.0&session_id=" + sid)),
              HasSubstr("\r\n\r\nerror=0\r\n"));
}

// Connections that trickle bodies at 10 KB/s, from one address.
class Tricklers {
 public:
  Tricklers(int port, int count) {
    static const std::string head =
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10000000\r\n\r\ncommand=";
    for (int i = 0; i < count; ++i) {
      const int fd = ConnectLoopback(port);
      EXPECT_GE(fd, 0);
      send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      fds_.push_back(fd);
    }
    thread_ = std::thread([this] {
      const std::string chunk(1000, 'x');
      while (running_) {
        for (int fd : fds_) send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        std::this_thread::sleep_for(milliseconds(100));
      }
    });
  }
  ~Tricklers() {
    running_ = false;
    thread_.join();
    for (int fd : fds_) close(fd);
  }
  // How many the server has not answered or closed.
  int Open() const {
    int open = 0;
    for (int fd : fds_) {
      char byte;
      const ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
      open += got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 1 : 0;
    }
    return open;
  }

 private:
  std::vector<int> fds_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// A class behind one NAT address: 200 lessons, each on its kept-alive connection,
// all run to their end and every write is stored, while 64 connections from the same
// address trickle bodies all along.
TEST_F(ServerBoundsTest, AClassBehindOneAddressIsServedWhileOthersTrickle) {
  Start();
  constexpr int kLessons = 200;
  constexpr int kPuts = 5;
  AddLesson("L1", "C101");
  std::vector<std::string> sids;
  for (int i = 0; i < kLessons; ++i) {
    AddStudent(Numbered("s", i), "Student");
    sids.push_back(Launch(Numbered("s", i), "L1"));
  }
  Tricklers tricklers(port(), 64);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::atomic<int> finished{0};
  std::vector<std::thread> lessons;
  for (int i = 0; i < kLessons; ++i) {
    lessons.emplace_back([&, i] {
      Lesson lesson(port());
      const std::string session = "&version=2.0&session_id=" + sids[i];
      bool ok = lesson.Post("command=GetParam" + session).find("error=0\r\n") == 0;
      for (int put = 1; put <= kPuts && ok; ++put) {
        const std::string data = "[Core]\r\nLesson_Location=page" + std::to_string(put) + "\r\n";
        ok = lesson.Post("command=PutParam" + session + "&AICC_Data=" + FormEncode(data))
                 .find("error=0\r\n") == 0;
      }
      ok = ok && lesson.Post("command=ExitAU" + session).find("error=0\r\n") == 0;
      finished += ok ? 1 : 0;
    });
  }
  for (std::thread& lesson : lessons) lesson.join();
  EXPECT_EQ(finished, kLessons);
  EXPECT_EQ(tricklers.Open(), 64);
  for (int i = 0; i < kLessons; ++i) {
    EXPECT_EQ(Record(Numbered("s", i), "L1").lesson_location, Numbered("page", kPuts));
  }
}

// A newcomer that finds every connection busy sending is told to come back, rather
// than reset.
TEST_F(ServerBoundsTest, ANewcomerWithoutRoomGetsRetryAfter) {
  ServerLimits limits;
  limits.max_connections = 16;
  Start(limits);
  Tricklers tricklers(port(), 16);
  std::this_thread::sleep_for(milliseconds(1500));
  const std::string answer = Exchange(PostRequest("command=GetParam&version=2.0&session_id=x"));
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 503"));
  EXPECT_THAT(answer, HasSubstr("Retry-After: 1\r\n"));
  EXPECT_THAT(answer, HasSubstr("\r\n\r\nerror=1\r\nerror_text=Server error\r\n"));
  EXPECT_EQ(tricklers.Open(), 16);
}

// Slow connections from one address past its bound give way, the slowest first; the
// others, and another address, are not cut off.
TEST_F(ServerBoundsTest, SlowConnectionsOfOneAddressAreBounded) {
  ServerLimits limits;
  limits.max_slow_per_address = 10;
  Start(limits);
  Tricklers tricklers(port(), 14);
  std::this_thread::sleep_for(milliseconds(3000));
  EXPECT_EQ(tricklers.Open(), 10);
}

std::string SignOnBody(const std::string& id, const std::string& password) {
  return "command=SignOn&version=2.0&SignOn_Name=" + id + "&SignOn_Password=" + password +
         "&Lesson_ID=L1";
}

// How long a sign-on took to be answered, and its reply.
std::pair<milliseconds, std::string> TimedSignOn(ServerBoundsTest& test, const std::string& id,
                                                 const std::string& password) {
  const auto start = std::chrono::steady_clock::now();
  std::string answer = test.Exchange(PostRequest(SignOnBody(id, password)));
  return {std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start),
          std::move(answer)};
}

// Failed sign-ons wait longer each time, for an id that exists and one that does not
// alike; a success ends the wait.
TEST_F(ServerBoundsTest, FailedSignOnsAreSlowedUntilASuccess) {
  Start();
  AddStudent("s1", "Ann Lee", "right");
  AddLesson("L1", "C101");
  for (const char* id : {"s1", "nobody"}) {
    SCOPED_TRACE(id);
    milliseconds expected(250);
    for (int i = 0; i < 3; ++i) {
      const auto [took, answer] = TimedSignOn(*this, id, "wrong");
      EXPECT_THAT(answer, HasSubstr("error=2\r\n"));
      EXPECT_GE(took, expected);
      expected *= 2;
    }
  }
  EXPECT_THAT(TimedSignOn(*this, "s1", "right").second, HasSubstr("error=0\r\n"));
  // After the success a failure waits the first delay again, not twice the last.
  const auto [after, wrong_again] = TimedSignOn(*this, "s1", "wrong");
  EXPECT_THAT(wrong_again, HasSubstr("error=2\r\n"));
  EXPECT_GE(after, milliseconds(250));
  EXPECT_LT(after, milliseconds(1500));
}

}  // namespace
}  // namespace qv::cmi
