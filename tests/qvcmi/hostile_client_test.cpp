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

#include <string>
#include <thread>

#include "qvcmi/server.h"
#include "qvcmi_fixture.h"

namespace qv::cmi {
namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

constexpr int kReplyTimeoutSeconds = 20;

class HostileClientTest : public CmiTest {
 protected:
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
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    timeval timeout{kReplyTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server_.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    EXPECT_EQ(static_cast<ssize_t>(request.size()), write(fd, request.data(), request.size()));
    if (half_close) shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, got);
    close(fd);
    return answer;
  }

  CmiServer server_{db_};
  std::thread thread_;
  std::string sid_;
};

struct HostileCase {
  const char* name;
  const char* headers;  // after the request line, each ending CR LF
  const char* body;
  bool half_close;      // the client stops sending after the body
  const char* status_line;
  const char* error_text;
};

const HostileCase kHostile[] = {
    {"multipart_form",
     "Content-Type: multipart/form-data; boundary=XX\r\nContent-Length: 64\r\n",
     "--XX\r\nContent-Disposition: form-data; name=\"command\"\r\n\r\nGetParam\r\n--XX--",
     false, "HTTP/1.1 400", "Malformed request"},
    {"two_content_lengths",
     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 16\r\n"
     "Content-Length: 5\r\n",
     "command=GetParam", false, "HTTP/1.1 400", "Malformed request"},
    {"short_body",
     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 400\r\n",
     "command=GetParam", false, "HTTP/1.1 400", "Request body incomplete"},
};

class HostileRequestTest : public HostileClientTest,
                           public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileRequestTest, GetsAHacpErrorReply) {
  const HostileCase& row = GetParam();
  const std::string request = std::string("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n") + row.headers +
                              "\r\n" + row.body;
  const std::string answer = Exchange(request, row.half_close);
  EXPECT_THAT(answer, StartsWith(row.status_line));
  EXPECT_THAT(answer, HasSubstr(std::string("\r\n\r\nerror=1\r\nerror_text=") + row.error_text +
                                "\r\nversion=2.0\r\n"));
  EXPECT_THAT(answer, Not(HasSubstr("EXCEPTION")));
  EXPECT_THAT(answer, Not(HasSubstr("bad_function_call")));
  // The server goes on serving.
  const std::string get = "command=GetParam&version=2.0&session_id=" + sid_;
  const std::string normal = Exchange(
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
          std::to_string(get.size()) + "\r\n\r\n" + get,
      false);
  EXPECT_THAT(normal, HasSubstr("\r\n\r\nerror=0\r\n"));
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

}  // namespace
}  // namespace qv::cmi
