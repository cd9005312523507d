// The real PostURL: what the server receives, and what IOStatus, IOMessage and the
// reply become for each outcome. Against a scripted server on the loopback address.
#include "qvhost/curl_post.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "scenarios/qvhost_harness.h"

namespace qv::qvhost {
namespace {

using qvhost_test::ScriptedServer;

// Drives HttpPost against a scripted server and compares both ends of the exchange. A test queues
// the server's answers first, because HttpPost hands back the finished reply, then reads the reply
// and the requests the server recorded. io_status is 0 for a 200 answer, the HTTP status for the
// other answers tried here, and the curl error code when the transfer itself fails. HttpStatusTest
// reuses this fixture to run one test body over a table of statuses.
class HttpPostTest : public testing::Test {
 protected:
  // Runs once per suite, and HttpStatusTest inherits it as a suite of its own, so StartHttp must
  // also succeed when called again in the same process.
  static void SetUpTestSuite() { ASSERT_TRUE(StartHttp()); }
  void SetUp() override { ASSERT_GT(server_.port(), 0); }
  // GoogleTest builds a new fixture object for each test, so the queue and the recorded requests
  // start fresh and the exact request counts below hold.
  ScriptedServer server_;
};

TEST_F(HttpPostTest, PostsTheBodyAsAFormAndReturnsTheReply) {
  server_.Queue({200, qvhost_test::OkReply("aicc_data=\r\n[Core]\r\n"), {}});
  // The escapes must reach the server as written: %2E stays %2E and is not decoded to a dot or
  // escaped a second time.
  const std::string body = "Command=GetParam&Version=2%2E0&Session_ID=S%2E1";
  const hostsim::PostReply reply = HttpPost(server_.url("/cgi/lms"), body, 5);
  EXPECT_EQ(0, reply.io_status);
  EXPECT_EQ("", reply.io_message);
  EXPECT_EQ("error=0\r\nerror_text=Successful\r\nversion=2.0\r\naicc_data=\r\n[Core]\r\n",
            reply.body);
  const auto requests = server_.requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("/cgi/lms", requests[0].path);
  EXPECT_EQ("application/x-www-form-urlencoded", requests[0].content_type);
  EXPECT_EQ(body, requests[0].body);
}

// The POSTs of a run share one kept-alive connection, and each still has its own
// status: a failed POST between two good ones changes neither of them.
TEST_F(HttpPostTest, PostsOfARunShareOneConnection) {
  server_.Queue({200, "first", std::chrono::milliseconds(0)});
  server_.Queue({404, "missing", std::chrono::milliseconds(0)});
  server_.Queue({200, "third", std::chrono::milliseconds(0)});
  const hostsim::PostReply first = HttpPost(server_.url("/cgi"), "Command=GetParam", 5);
  const hostsim::PostReply second = HttpPost(server_.url("/cgi"), "Command=PutParam", 5);
  const hostsim::PostReply third = HttpPost(server_.url("/cgi"), "Command=LogOff", 5);
  EXPECT_EQ(0, first.io_status);
  EXPECT_EQ("first", first.body);
  EXPECT_EQ(404, second.io_status);
  EXPECT_EQ(0, third.io_status);
  EXPECT_EQ("third", third.body);
  const auto requests = server_.requests();
  ASSERT_EQ(3u, requests.size());
  // remote_port is the client's end of the connection. A second connection would normally come
  // from another port, so equal ports show reuse, even after the 404.
  EXPECT_EQ(requests[0].remote_port, requests[1].remote_port);
  EXPECT_EQ(requests[0].remote_port, requests[2].remote_port);
  EXPECT_EQ("Command=LogOff", requests[2].body);
}

TEST_F(HttpPostTest, LongAndEightBitBodiesArriveUnchanged) {
  std::string body = "Command=PutParam&AICC_Data=";
  // Each round adds 6 bytes, two of them above 0x7F, so the body is 27 + 20000 * 6 = 120027 bytes
  // long.
  for (int i = 0; i < 20000; ++i) body += "%5Bx\xE9\xFF";
  server_.Queue({200, "error=0", {}});
  const hostsim::PostReply reply = HttpPost(server_.url("/cgi"), body, 5);
  EXPECT_EQ(0, reply.io_status) << reply.io_message;
  ASSERT_EQ(1u, server_.requests().size());
  EXPECT_EQ(body, server_.requests()[0].body);
}

struct StatusCase {
  const char* name;
  int status;
  const char* reason;
};

// 204 is in the table because only 200 counts as success, not the whole 2xx range. For 302 the
// status itself is the result.
const StatusCase kStatuses[] = {
    {"not_found", 404, "Not Found"},
    {"server_error", 500, "Internal Server Error"},
    {"redirect_not_followed", 302, "Found"},
    {"no_content", 204, "No Content"},
};

class HttpStatusTest : public HttpPostTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(HttpStatusTest, AnythingButOkIsTheStatusWithItsReason) {
  server_.Queue({GetParam().status, "page", {}});
  const hostsim::PostReply reply = HttpPost(server_.url("/cgi"), "Command=LogOff", 5);
  EXPECT_EQ(GetParam().status, reply.io_status);
  EXPECT_EQ(GetParam().reason, reply.io_message);
  // A single request shows that HttpPost neither retried nor went on to another address after the
  // 302.
  EXPECT_EQ(1u, server_.requests().size());
}

INSTANTIATE_TEST_SUITE_P(Statuses, HttpStatusTest, testing::ValuesIn(kStatuses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpPostTest, NoServerGivesTheTransferError) {
  std::string url;
  {
    // The block ends the server's life while its address survives in url, so the POST goes to a
    // port that was valid a moment ago.
    ScriptedServer gone;
    url = gone.url("/cgi");
  }
  const hostsim::PostReply reply = HttpPost(url, "Command=GetParam", 5);
  EXPECT_EQ(CURLE_COULDNT_CONNECT, reply.io_status);
  EXPECT_FALSE(reply.io_message.empty());
  EXPECT_EQ("", reply.body);
}

TEST_F(HttpPostTest, OnlyHttpAddressesArePostedTo) {
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    const hostsim::PostReply reply = HttpPost(url, "Command=GetParam", 5);
    EXPECT_EQ(CURLE_UNSUPPORTED_PROTOCOL, reply.io_status) << url;
    EXPECT_EQ("", reply.body) << url;
  }
}

TEST_F(HttpPostTest, ASlowServerRunsIntoTheTimeout) {
  server_.Queue({200, "error=0", std::chrono::milliseconds(1500)});
  // The limit of 0.2 s is well below the 1.5 s delay. The fraction must survive: cut to whole
  // seconds it would be 0, which libcurl takes as no limit.
  const hostsim::PostReply reply = HttpPost(server_.url("/cgi"), "Command=GetParam", 0.2);
  EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, reply.io_status);
  EXPECT_FALSE(reply.io_message.empty());
}

}  // namespace
}  // namespace qv::qvhost
