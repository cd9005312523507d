/*
 * Exercises CmiServer end to end: httplib clients post forms to a loopback port, and the stored
 * records are then read back from the database and compared. The fixture starts a server on the
 * test's database and connects a client, so a test only adds students and lessons, obtains a
 * session id through Launch or SignOn, and posts commands with it. Several tests post from many
 * threads at once to show that lessons neither mix nor hold each other up. The last two drive
 * CmiServer directly, to pin down how Stop behaves around the start of Run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qvcmi/aicc_values.h"
#include "qvcmi/server.h"
#include "qvcmi_fixture.h"

namespace qv::cmi {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

constexpr char kFormType[] = "application/x-www-form-urlencoded";
// Long enough for the slow reply and the large bodies below, yet finite, so that a server that
// hangs fails the test instead of blocking it.
constexpr auto kClientTimeout = std::chrono::seconds(20);

// A server on a free loopback port, serving in a thread of its own.
class RunningServer {
 public:
  // Binding happens here on the calling thread, so bound() and port() are settled once the
  // constructor returns, before any request is made. Port 0 lets the system choose a free port,
  // which keeps parallel test runs from colliding. After a failed bind no thread is started.
  explicit RunningServer(const std::string& db) : server_(db) {
    bound_ = server_.Bind({"127.0.0.1", 0});
    if (bound_) thread_ = std::thread([this] { server_.Run(); });
  }
  ~RunningServer() { Stop(); }
  // Run has to return before the thread can be joined, hence the order. The joinable() test covers
  // a failed bind and a second call, as when the destructor follows an explicit Stop. Leaving the
  // thread unjoined would end the process when thread_ is destroyed.
  void Stop() {
    server_.Stop();
    if (thread_.joinable()) thread_.join();
  }
  bool bound() const { return bound_; }
  int port() const { return server_.port(); }
  std::string url() const { return server_.url(); }

  // Gives each caller a client of its own. One httplib client sends one request at a time, so
  // threads sharing one would queue up and the parallel tests would lose their point.
  std::unique_ptr<httplib::Client> Client() const {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port());
    client->set_connection_timeout(kClientTimeout);
    client->set_read_timeout(kClientTimeout);
    client->set_write_timeout(kClientTimeout);
    return client;
  }

 private:
  CmiServer server_;
  bool bound_ = false;
  std::thread thread_;
};

// The server and the fixture's store_ work on the same database, which is how a test can check
// over one what was written through the other.
class HttpTest : public CmiTest {
 protected:
  void SetUp() override {
    CmiTest::SetUp();
    server_ = std::make_unique<RunningServer>(db_);
    // Fatal, since without a bound port the client below would have nothing to connect to.
    ASSERT_TRUE(server_->bound());
    client_ = server_->Client();
  }
  // The client goes before the server it talks to. Resetting the server also stops it and joins
  // its thread, so nothing is serving any more once this returns.
  void TearDown() override {
    client_.reset();
    server_.reset();
  }

  // The reply body; "" with a failure when no HTTP 200 text/plain reply came.
  std::string PostHttp(const std::string& body, const std::string& path = "/") {
    httplib::Result result = client_->Post(path.c_str(), body, kFormType);
    // Without a reply there is no response to look into, so the pointer must not be followed. The
    // empty string returned then fails the caller's own comparison as well.
    if (!result) {
      ADD_FAILURE() << "no reply: " << httplib::to_string(result.error());
      return "";
    }
    // HACP errors also travel as HTTP 200, with the error in the body, so tests of refused
    // commands can use this helper too.
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/plain");
    return result->body;
  }

  std::unique_ptr<RunningServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST(ListenAddressTest, ReadsHostAndPort) {
  auto v4 = ParseListenAddress("127.0.0.1:8080");
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(v4->host, "127.0.0.1");
  EXPECT_EQ(v4->port, 8080);
  auto v6 = ParseListenAddress("[::1]:0");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, 0);
  // An IPv6 address needs its brackets: in ::1:80 the port could not be told from the address. The
  // port must be there, be digits throughout (8o ends in a letter) and be at most 65535.
  for (const char* bad : {"127.0.0.1", ":80", "::1:80", "127.0.0.1:65536", "127.0.0.1:-1",
                          "127.0.0.1:8o", "[]:80", "127.0.0.1:"}) {
    EXPECT_FALSE(ParseListenAddress(bad).has_value()) << bad;
  }
  EXPECT_EQ(ServerUrl("127.0.0.1", 80), "http://127.0.0.1:80/");
  // The brackets that ParseListenAddress takes off are put back in the URL.
  EXPECT_EQ(ServerUrl("::1", 80), "http://[::1]:80/");
}

TEST_F(HttpTest, UrlNamesTheChosenPort) {
  EXPECT_GT(server_->port(), 0);
  EXPECT_EQ(server_->url(), "http://127.0.0.1:" + std::to_string(server_->port()) + "/");
}

TEST_F(HttpTest, EveryCommandIsAnsweredOverHttp) {
  AddStudent("s1", "Ann Lee", "pw");
  AddLesson("L1", "C101");
  // The dot in the version is sent as %2E, so this passes only if form values are decoded.
  std::string signon =
      PostHttp("Command=SignOn&Version=2%2E0&Lesson_Id=L1&SignOn_Name=s1&SignOn_Password=pw");
  ASSERT_THAT(signon, StartsWith(kOk));
  // The session id is cut out by position: it follows kOk and the text session_id=, and is 32
  // characters long.
  std::string sid = signon.substr(strlen(kOk) + strlen("session_id="), 32);

  std::string prefix = "Command=";
  std::string session = "&Version=2%2E0&Session_ID=" + sid;
  EXPECT_THAT(PostHttp(prefix + "GetParam" + session),
              StartsWith(std::string(kOk) + "aicc_data=\r\n[Core]\r\nStudent_ID=s1\r\n"));
  EXPECT_EQ(PostHttp(prefix + "PutParam" + session +
                     "&AICC_Data=" + FormEncode("[Core]\r\nScore=80\r\n")),
            kOk);
  EXPECT_EQ(PostHttp(prefix + "PutInteractions" + session + "&AICC_Data=" +
                     FormEncode("\"interaction_id\",\"result\"\r\n\"Q1\",\"C\"\r\n")),
            kOk);
  EXPECT_EQ(PostHttp(prefix + "Nothing" + session),
            "error=1\r\nerror_text=Invalid command\r\nversion=2.0\r\n");
  EXPECT_EQ(PostHttp(prefix + "SignOn&Lesson_Id=L1&SignOn_Name=s1&SignOn_Password=no"),
            "error=2\r\nerror_text=Invalid password\r\nversion=2.0\r\n");
  // The path plays no part in choosing the command. This must come after the commands that need
  // the session, because it ends it: the ExitAU that follows with the same id is refused.
  EXPECT_EQ(PostHttp(prefix + "LogOff" + session, "/any/path"), kOk);
  EXPECT_EQ(PostHttp(prefix + "ExitAU" + session),
            "error=3\r\nerror_text=Invalid session id\r\nversion=2.0\r\n");

  CmiRecord record = Record("s1", "L1");
  EXPECT_EQ(record.score, "80");
  ASSERT_EQ(record.interactions.size(), 1u);
  // Fields have fixed places whatever columns were posted: interaction_id was the first of two
  // columns here but is stored at index 5, its place in the full header used further down.
  EXPECT_EQ(record.interactions[0].fields[5], "Q1");
}

// Form bodies far above the few KiB that HTTP libraries take by default.
TEST_F(HttpTest, LargeBodiesAreRead) {
  AddStudent("s1", "Ann Lee");
  AddLesson("L1", "C101");
  std::string sid = Launch("s1", "L1");
  std::string lines;
  // The ampersand would end the form value if it were not encoded, and the bracket stands inside
  // the line, where it must not be taken for the start of a new group.
  for (int i = 0; i < 4000; ++i) lines += "\r\nline " + std::to_string(i) + " & [more]";
  std::string data = "[Core_Lesson]" + lines;
  std::string body = "command=PutParam&session_id=" + sid + "&aicc_data=" + FormEncode(data);
  // Guards the test itself: should the text above be shortened, this fails rather than letting a
  // small body pass for a large one.
  ASSERT_GT(body.size(), size_t{64} << 10);
  EXPECT_EQ(PostHttp(body), kOk);
  // Drops the first line break, which ends the [Core_Lesson] line and is not part of the stored
  // text.
  EXPECT_EQ(Record("s1", "L1").core_lesson, lines.substr(2));
}

// The journal of a long lesson arrives in one PutInteractions and is stored whole.
TEST_F(HttpTest, ALongLessonsJournalIsStoredWhole) {
  AddStudent("s1", "Ann Lee");
  AddLesson("L1", "C101");
  const std::string sid = Launch("s1", "L1");
  constexpr int kRecords = 20000;
  std::string records =
      "\"course_id\",\"student_id\",\"lesson_id\",\"date\",\"time\",\"interaction_id\","
      "\"objective_id\",\"type_interaction\",\"correct_response\",\"student_response\","
      "\"result\",\"weighting\",\"latency\"\r\n";
  for (int n = 0; n < kRecords; ++n) {
    records.append("\"C101\",\"s1\",\"\",\"12/05/98\",\"10:15:00\",\"Q")
        .append(std::to_string(n))
        .append("\",\"OBJ1\",\"C\",\"a\",\"b\",\"W\",\"1\",\"00:00:05\"\r\n");
  }
  std::string body = "command=PutInteractions&session_id=";
  body.append(sid).append("&aicc_data=").append(FormEncode(records));
  ASSERT_GT(body.size(), size_t{1} << 20);
  EXPECT_EQ(PostHttp(body), kOk);
  const CmiRecord record = Record("s1", "L1");
  // Fatal, because back() below must not be called on an empty list.
  ASSERT_EQ(record.interactions.size(), static_cast<size_t>(kRecords));
  const std::string last = std::to_string(kRecords - 1);
  // The last record is the one a cut-off body would lose. Its id is Q19999, and substr(1) leaves
  // 19999 to compare.
  EXPECT_EQ(record.interactions.back().fields[5].substr(1), last);
}

// Bodies above the size that every connection may hold are read one at a time; the
// others wait for their turn, unread, and are stored whole all the same.
TEST_F(HttpTest, LargeBodiesPostedAtOnceAreAllStoredWhole) {
  constexpr int kLessons = 4;
  AddLesson("L1", "C101");
  std::vector<std::string> sids;
  for (int i = 0; i < kLessons; ++i) {
    AddStudent(std::string("s") + std::to_string(i), std::string("Student ") + std::to_string(i));
    sids.push_back(Launch(std::string("s") + std::to_string(i), "L1"));
  }
  // Returns the same text each time for the same lesson, so the body can be built in the thread
  // and built again for the check. Each line carries the lesson's number, which makes a mix-up
  // between bodies visible.
  auto lines_of = [](int i) {
    std::string lines;
    // The plain text alone exceeds three times the small size, and form encoding can only lengthen
    // it.
    for (int n = 0; lines.size() < 3 * kSmallBodyBytes; ++n) {
      lines.append("\r\nlesson ")
          .append(std::to_string(i))
          .append(" line ")
          .append(std::to_string(n));
    }
    return lines;
  };
  std::atomic<int> failures{0};
  std::vector<std::thread> lessons;
  for (int i = 0; i < kLessons; ++i) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference and stays alive until the threads are joined.
    lessons.emplace_back([&, i] {
      std::unique_ptr<httplib::Client> client = server_->Client();
      const std::string body = "command=PutParam&session_id=" + sids[i] +
                               "&aicc_data=" + FormEncode("[Core_Lesson]" + lines_of(i));
      httplib::Result result = client->Post("/", body, kFormType);
      if (!result || result->status != 200 || result->body != kOk) ++failures;
    });
  }
  for (std::thread& lesson : lessons) lesson.join();
  EXPECT_EQ(failures.load(), 0);
  for (int i = 0; i < kLessons; ++i) {
    EXPECT_EQ(Record(std::string("s") + std::to_string(i), "L1").core_lesson, lines_of(i).substr(2))
        << i;
  }
}

TEST_F(HttpTest, OversizedBodiesGetAnErrorReply) {
  AddStudent("s1", "Ann Lee");
  AddLesson("L1", "C101");
  std::string sid = Launch("s1", "L1");
  const std::string too_large = "error=1\r\nerror_text=Request too large\r\nversion=2.0\r\n";
  // With the command and session id in front, the body is just over kMaxRequestBytes. That refusal
  // comes as a normal HTTP 200 reply, while the body over kMaxHttpBodyBytes further down is
  // answered with status 413.
  std::string data(kMaxRequestBytes, 'x');
  EXPECT_EQ(PostHttp("command=PutParam&session_id=" + sid + "&aicc_data=" + data), too_large);
  // The rest of that body was read: the same connection serves the next request.
  EXPECT_THAT(PostHttp("command=GetParam&session_id=" + sid), StartsWith(kOk));

  httplib::Result huge = client_->Post("/", std::string(kMaxHttpBodyBytes + 1, 'x'), kFormType);
  if (huge) {  // the server may close before the client has written everything
    EXPECT_EQ(huge->status, 413);
    EXPECT_EQ(huge->body, too_large);
  }
  // The server goes on serving.
  client_ = server_->Client();
  EXPECT_THAT(PostHttp("command=GetParam&session_id=" + sid), StartsWith(kOk));
  // Nothing of the refused data reached the record: the value is absent, not empty or cut short.
  EXPECT_EQ(Record("s1", "L1").core_lesson, std::nullopt);
}

// Many lessons post at once, each as its own student in its own session: every
// result lands with its own student, none is lost.
TEST_F(HttpTest, ParallelSessionsKeepTheirOwnResults) {
  constexpr int kLessons = 12;
  constexpr int kRounds = 8;
  AddLesson("L1", "C101");
  std::vector<std::string> sids;
  for (int i = 0; i < kLessons; ++i) {
    AddStudent(std::string("s") + std::to_string(i), std::string("Student ") + std::to_string(i));
    sids.push_back(Launch(std::string("s") + std::to_string(i), "L1"));
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> lessons;
  for (int i = 0; i < kLessons; ++i) {
    lessons.emplace_back([&, i] {
      std::unique_ptr<httplib::Client> client = server_->Client();
      // A failed request is counted here and again by the caller, who compares the empty string
      // with kOk. That does no harm, since only a total of zero passes.
      auto post = [&](const std::string& body) {
        httplib::Result result = client->Post("/", body, kFormType);
        if (!result || result->status != 200) {
          ++failures;
          return std::string();
        }
        return result->body;
      };
      std::string session = "&session_id=" + sids[i];
      std::string student = std::string("s") + std::to_string(i);
      // Declared outside the loop, so each round sends all earlier comments again plus a new one:
      // 36 over eight rounds. The record must still end up with eight.
      std::string comments = "[comments]\r\n";
      for (int round = 0; round < kRounds; ++round) {
        std::string tag = student + "-" + std::to_string(round);
        comments += std::string("\r\n<") + std::to_string(round) + ">" + tag + "<e." +
                    std::to_string(round) + ">";
        // Every value names its origin: lesson 3 in round 7 posts location s3-7 and score 307. The
        // time has room for a single digit, so kRounds may not exceed 10.
        std::string data = "[Core]\r\nLesson_Location=" + tag +
                           "\r\nScore=" + std::to_string(i * 100 + round) + "\r\nTime=00:00:0" +
                           std::to_string(round) + "\r\n[Objectives_Status]\r\nJ_ID.1=" + tag +
                           "\r\n" + comments;
        if (post("command=PutParam" + session + "&aicc_data=" + FormEncode(data)) != kOk) {
          ++failures;
        }
        // Unlike the comments, each round sends only its new interaction, and the record has to
        // gather them.
        std::string records =
            "\"student_id\",\"interaction_id\"\r\n\"" + student + "\",\"" + tag + "\"\r\n";
        if (post("command=PutInteractions" + session + "&aicc_data=" + FormEncode(records)) !=
            kOk) {
          ++failures;
        }
        std::string reply = post("command=GetParam" + session);
        if (reply.find("\r\nStudent_ID=" + student + "\r\n") == std::string::npos ||
            reply.find("\r\nLesson_Location=" + tag + "\r\n") == std::string::npos) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& lesson : lessons) lesson.join();
  EXPECT_EQ(failures.load(), 0);

  for (int i = 0; i < kLessons; ++i) {
    std::string student = std::string("s") + std::to_string(i);
    SCOPED_TRACE(student);
    CmiRecord record = Record(student, "L1");
    std::string last = student + "-" + std::to_string(kRounds - 1);
    EXPECT_EQ(record.lesson_location, last);
    EXPECT_EQ(record.score, std::to_string(i * 100 + kRounds - 1));
    // The last posted time stands, 7 seconds; adding up the rounds would give 28.
    EXPECT_EQ(record.total_time, (kRounds - 1) * kHundredthsPerSecond);
    // Each round sent another id under the same J_ID.1, so one objective is left, with the last
    // round's id.
    ASSERT_EQ(record.objectives.size(), 1u);
    EXPECT_EQ(record.objectives[0].id, last);
    ASSERT_EQ(record.comments.size(), static_cast<size_t>(kRounds));
    ASSERT_EQ(record.interactions.size(), static_cast<size_t>(kRounds));
    for (int round = 0; round < kRounds; ++round) {
      std::string tag = student + "-" + std::to_string(round);
      EXPECT_EQ(record.comments[round], std::string("<") + std::to_string(round) + ">" + tag +
                                            "<e." + std::to_string(round) + ">");
      EXPECT_EQ(record.interactions[round].fields[1], student);
      EXPECT_EQ(record.interactions[round].fields[5], tag);
    }
  }
}

// Results survive the server: stop it, serve the same database again, read back.
// Results are stored by one thread for all lessons: a lesson whose replies are held
// back (a slow behaviour) holds no other lesson's.
TEST_F(HttpTest, ASlowReplyHoldsNoOtherLessonsWrite) {
  AddStudent("s1", "Slow");
  AddStudent("s2", "Quick");
  AddLesson("L1", "C101");
  const std::string slow = Launch("s1", "L1");
  const std::string quick = Launch("s2", "L1");
  // The delay must comfortably outlast the sleep below plus the quick lesson's request, or the
  // order of the replies proves nothing.
  ASSERT_EQ(store_->SetSessionBehaviour(slow, "slow=1500"), StoreStatus::kOk);
  std::atomic<int> order{0};
  int slow_done = 0;
  std::thread held([&] {
    std::unique_ptr<httplib::Client> client = server_->Client();
    httplib::Result result = client->Post(
        "/", "command=PutParam&session_id=" + slow + "&aicc_data=%5BCore%5D%0D%0AScore%3D1",
        kFormType);
    EXPECT_TRUE(result && result->body == kOk);
    // Each side takes the next number once its reply is in, so the lower number finished first.
    // slow_done itself needs no atomic, as it is read only after the join.
    slow_done = ++order;
  });
  // Gives the slow request time to reach the server first; otherwise the quick one might win
  // simply by having started earlier.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(
      PostHttp("command=PutParam&session_id=" + quick + "&aicc_data=%5BCore%5D%0D%0AScore%3D2"),
      kOk);
  const int quick_done = ++order;
  held.join();
  EXPECT_LT(quick_done, slow_done);
  EXPECT_EQ(Record("s1", "L1").score, "1");
  EXPECT_EQ(Record("s2", "L1").score, "2");
}

TEST_F(HttpTest, RestartedServerReadsBackWhatWasStored) {
  AddStudent("s1", "Ann Lee");
  AddLesson("L1", "C101");
  std::string sid = Launch("s1", "L1");
  std::string session = "&session_id=" + sid;
  ASSERT_EQ(PostHttp("command=PutParam" + session + "&aicc_data=" +
                     FormEncode("[Core]\r\nLesson_Location=p9\r\nScore=77\r\nTime=00:10:00\r\n"
                                "[Core_Lesson]\r\nstate=1\r\n[comments]\r\n<1>kept<e.1>")),
            kOk);
  ASSERT_EQ(PostHttp("command=PutInteractions" + session +
                     "&aicc_data=" + FormEncode("\"interaction_id\"\r\n\"Q1\"\r\n")),
            kOk);
  // Client, store and server are all released before the restart, so what is read afterwards can
  // only come from the database.
  client_.reset();
  store_.reset();
  server_.reset();

  server_ = std::make_unique<RunningServer>(db_);
  ASSERT_TRUE(server_->bound());
  client_ = server_->Client();
  // The session id from before the restart is used again, so sessions must outlast the server as
  // well as results.
  std::string reply = PostHttp("command=GetParam" + session);
  EXPECT_THAT(reply, HasSubstr("\r\nLesson_Location=p9\r\nLesson_Status=not attempted\r\n"
                               "Score=77\r\nTime=00:10:00\r\n[Core_Lesson]\r\nstate=1\r\n"));
  std::string error;
  store_ = Store::Open(db_, Store::OpenMode::kExisting, &error);
  ASSERT_NE(store_, nullptr) << error;
  CmiRecord record = Record("s1", "L1");
  EXPECT_THAT(record.comments, ElementsAre("<1>kept<e.1>"));
  ASSERT_EQ(record.interactions.size(), 1u);
  EXPECT_EQ(record.interactions[0].fields[5], "Q1");
}

TEST(CmiServerTest, StopBeforeRunEndsRunAtOnce) {
  TempDir dir;
  CmiServer server(dir.File("cmi.db"));
  ASSERT_TRUE(server.Bind({"127.0.0.1", 0}));
  // The stop comes before there is anything to stop. It has to be remembered, or Run would serve
  // on and the test would never end.
  server.Stop();
  EXPECT_TRUE(server.Run());
}

// Starting the thread and calling Stop race each other, so Stop may fall before, during or after
// the start of Run. Twenty rounds give the different orders a chance to occur; a lost stop would
// show as a join that never returns.
TEST(CmiServerTest, StopRightAfterStartIsNotLost) {
  TempDir dir;
  for (int i = 0; i < 20; ++i) {
    CmiServer server(dir.File("cmi.db"));
    ASSERT_TRUE(server.Bind({"127.0.0.1", 0}));
    std::thread run([&] { server.Run(); });
    server.Stop();
    run.join();
  }
}

}  // namespace
}  // namespace qv::cmi
