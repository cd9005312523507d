// qvcmi serve under load and faults, on loopback: lessons in parallel through real
// HTTP, each resending what got no reply, while the server is killed with SIGKILL and
// restarted, slow clients hang on and garbage arrives. In the end every student holds
// exactly what the last acknowledged requests said: nothing lost, nothing shifted into
// a column or a record of someone else.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "qvcmi/aicc_values.h"
#include "qvcmi/cli.h"
#include "qvcmi_fixture.h"
#include "serve_process.h"

namespace qv::cmi {
namespace {

using Clock = std::chrono::steady_clock;

// The helpers below put the lesson into the seconds of a time and the round into its minutes, so
// both counts must stay at 60 or less.
constexpr int kLessons = 12;
constexpr int kRounds = 10;
// Ten rounds with a pause of 100 ms keep a lesson busy for at least a second. With a kill after
// every 300 ms plus the restart, two kills fit in if restarts are quick.
constexpr int kMinKills = 2;
constexpr int kMaxKills = 5;
constexpr int kSlowClients = 5;
constexpr auto kRoundPause = std::chrono::milliseconds(100);
constexpr auto kKillPause = std::chrono::milliseconds(300);
// Covers one request together with all its resends.
constexpr auto kRequestDeadline = std::chrono::seconds(60);
constexpr char kFormType[] = "application/x-www-form-urlencoded";
// HTTP status 200 is not enough: the reply body must also begin with this.
constexpr char kOkHead[] = "error=0\r\n";

std::string Student(int lesson) {
  std::string id = "s";
  id += std::to_string(lesson);
  return id;
}
// The comment line a lesson sends in a round.
std::string Comment(int round) {
  std::string line = "<";
  line += std::to_string(round + 1);
  line += ">c";
  line += std::to_string(round);
  line += "<e.1>";
  return line;
}
std::string Location(int lesson, int round) {
  return Student(lesson) + "-" + std::to_string(round);
}
std::string Score(int lesson, int round) { return std::to_string(lesson * 100 + round); }
// A time with hundredths that tell the lesson apart.
std::string TimeText(int lesson, int round) {
  char text[32];
  std::snprintf(text, sizeof text, "00:%02d:%02d.%02d", round, lesson, lesson + 1);
  return text;
}
std::string InteractionId(int lesson, int round) {
  return Student(lesson) + "-q" + std::to_string(round);
}
// A response as the plug-in writes it, quote, comma and blank unescaped inside quotes.
std::string Response(int lesson, int round) { return "say \", " + Location(lesson, round); }

std::string ResultsData(int lesson, int round) {
  // Each round sends all comments so far, so later rounds and resends repeat earlier lines. The
  // objective id changes every round, which shows at the end whether the last request replaced the
  // one before.
  std::string data = "[Core]\r\nLesson_Location=" + Location(lesson, round) +
                     "\r\nScore=" + Score(lesson, round) + "\r\nTime=" + TimeText(lesson, round) +
                     "\r\n[Objectives_Status]\r\nJ_ID.1=" + Location(lesson, round) +
                     "\r\n[comments]";
  for (int i = 0; i <= round; ++i) data += "\r\n" + Comment(i);
  return data;
}

std::string InteractionsData(int lesson, int round) {
  // Carries the record of this round alone, unlike the comments above, so no later request would
  // make up for a lost one.
  return "\"course_id\",\"student_id\",\"lesson_id\",\"date\",\"time\",\"interaction_id\","
         "\"objective_id\",\"type_interaction\",\"correct_response\",\"student_response\","
         "\"result\",\"weighting\",\"latency\"\r\n\"C101\",\"" +
         Student(lesson) + "\",\"L1\",\"2026/12/23\",\"10:00:00\",\"" +
         InteractionId(lesson, round) + "\",\"OBJ\",\"C\",\"a\",\"" + Response(lesson, round) +
         "\",\"C\",\"1\",\"00:00:05\"\r\n";
}

// The server, which a killer thread replaces now and then; always on the same port.
class KilledServer {
 public:
  // Starts nothing: serve_ is null until Start succeeds, and the other methods dereference it.
  KilledServer(std::string db, int port) : db_(std::move(db)), port_(port) {}

  bool Start() {
    // A process that does not report the wanted port in its first line is dropped, and another is
    // tried after a pause. serve_ is replaced only on success.
    for (int tries = 0; tries < 50; ++tries) {
      auto serve = std::make_unique<ServeProcess>(db_, "127.0.0.1:" + std::to_string(port_));
      std::optional<std::string> line = serve->FirstLine();
      if (line && PortOf(*line) == port_) {
        serve_ = std::move(serve);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // False when the server had already died on its own.
  bool KillAndRestart() {
    // Must be read before the kill, which would hide an earlier death.
    const bool alive = serve_->Alive();
    serve_->StopWith(SIGKILL);
    // Start stands first so that the server comes back even if it had died. A failed restart also
    // gives false.
    return Start() && alive;
  }
  ServeProcess& process() { return *serve_; }

 private:
  std::string db_;
  int port_;
  std::unique_ptr<ServeProcess> serve_;
};

// A port that was free a moment ago.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port makes bind let the system choose one, which getsockname then reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

class LoadFaultTest : public CmiTest {};

TEST_F(LoadFaultTest, NothingStoredIsLostOrShifted) {
  AddStudent("intruder", "Not A Student");
  AddLesson("L1", "C101");
  std::vector<std::string> sids;
  for (int i = 0; i < kLessons; ++i) {
    AddStudent(Student(i), "Student " + std::to_string(i));
    sids.push_back(Launch(Student(i), "L1"));
  }
  const std::string other_sid = Launch("intruder", "L1");
  store_.reset();

  const int port = FreePort();
  KilledServer server(db_, port);
  ASSERT_TRUE(server.Start());

  std::atomic<int> lessons_running{kLessons};
  std::atomic<int> failures{0};
  std::mutex retried_mutex;
  std::map<int, int> interaction_retries;  // by lesson: PutInteractions sent again

  // Sends until a reply comes; false when it said anything but success, or never came.
  auto post = [&](const std::string& body, int* resent) {
    const auto deadline = Clock::now() + kRequestDeadline;
    while (Clock::now() < deadline) {
      httplib::Client client("127.0.0.1", port);
      client.set_connection_timeout(std::chrono::seconds(2));
      client.set_read_timeout(std::chrono::seconds(10));
      httplib::Result result = client.Post("/", body, kFormType);
      if (result && result->status == 200) return result->body.rfind(kOkHead, 0) == 0;
      if (resent != nullptr) ++*resent;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };

  std::vector<std::thread> lessons;
  for (int i = 0; i < kLessons; ++i) {
    lessons.emplace_back([&, i] {
      int resent = 0;
      for (int round = 0; round < kRounds; ++round) {
        const std::string prefix = "version=2.0&session_id=" + sids[i];
        if (!post("command=PutParam&" + prefix + "&aicc_data=" + FormEncode(ResultsData(i, round)),
                  nullptr) ||
            !post("command=PutInteractions&" + prefix +
                      "&aicc_data=" + FormEncode(InteractionsData(i, round)),
                  &resent)) {
          ++failures;
        }
        std::this_thread::sleep_for(kRoundPause);
      }
      {
        std::lock_guard lock(retried_mutex);
        interaction_retries[i] = resent;
      }
      --lessons_running;
    });
  }

  // Slow clients that reconnect whenever the server is gone, and garbage.
  std::atomic<bool> disturbing{true};
  std::thread slow([&] {
    std::vector<int> fds(kSlowClients, -1);
    while (disturbing) {
      for (int& fd : fds) {
        if (fd >= 0 && send(fd, "x", 1, MSG_NOSIGNAL) != 1) {
          close(fd);
          fd = -1;
        }
        if (fd < 0 && (fd = ConnectLoopback(port)) >= 0) {
          const std::string start = "POST / HTTP/1.1\r\nX-Slow: ";
          send(fd, start.data(), start.size(), MSG_NOSIGNAL);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  });
  std::thread garbage([&] {
    std::mt19937 random(17);
    const std::vector<std::string> shapes = {
        "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 9\r\n\r\nabcde",
        "POST / HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=x\r\n"
        "Content-Length: 10\r\n\r\n--x--\r\n\r\n",
        "GET /results?student=s1&lesson=L1%zz HTTP/1.1\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 60\r\n\r\ncommand=PutParam&session_id=" + other_sid +
            "&aicc_data=%5BCore",
        "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03",
    };
    while (disturbing) {
      const int fd = ConnectLoopback(port);
      if (fd >= 0) {
        std::string bytes = shapes[random() % shapes.size()];
        if (random() % 3 == 0) {
          bytes.resize(random() % 600);
          for (char& c : bytes) c = static_cast<char>(random());
        }
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (random() % 2 == 0) shutdown(fd, SHUT_WR);
        close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  int kills = 0;
  bool died_alone = false;
  while (lessons_running > 0 && kills < kMaxKills) {
    std::this_thread::sleep_for(kKillPause);
    if (lessons_running == 0) break;
    if (!server.KillAndRestart()) died_alone = true;
    ++kills;
  }
  for (std::thread& lesson : lessons) lesson.join();
  disturbing = false;
  slow.join();
  garbage.join();

  EXPECT_FALSE(died_alone) << "the server ended without being killed";
  EXPECT_TRUE(server.process().Alive());
  EXPECT_EQ(server.process().StopWith(SIGTERM), std::optional<int>(kExitOk));
  RecordProperty("kills", kills);
  EXPECT_GE(kills, kMinKills) << "the lessons ended before the server was killed often enough";
  ASSERT_EQ(failures.load(), 0);

  std::string error;
  store_ = Store::Open(db_, Store::OpenMode::kExisting, &error);
  ASSERT_NE(store_, nullptr) << error;
  for (int i = 0; i < kLessons; ++i) {
    SCOPED_TRACE(Student(i));
    CmiRecord record = Record(Student(i), "L1");
    const int last = kRounds - 1;
    EXPECT_EQ(record.lesson_location, Location(i, last));
    EXPECT_EQ(record.score, Score(i, last));
    EXPECT_EQ(record.total_time, ParseAiccTime(TimeText(i, last)));
    ASSERT_EQ(record.objectives.size(), 1u);
    EXPECT_EQ(record.objectives[0].id, Location(i, last));
    // Resent comment lists add nothing: every line once, in order.
    ASSERT_EQ(record.comments.size(), static_cast<size_t>(kRounds));
    for (int round = 0; round < kRounds; ++round) {
      EXPECT_EQ(record.comments[round], Comment(round));
    }
    ASSERT_EQ(record.attempts.size(), 1u);
    EXPECT_TRUE(record.attempts[0].open);
    // Every interaction is there, each field in its column. One whose reply was lost
    // may have been stored twice; never more often than it was resent.
    std::map<std::string, int> seen;
    for (const InteractionRecord& interaction : record.interactions) {
      const std::string& id = interaction.fields[5];
      ++seen[id];
      int round = -1;
      for (int r = 0; r < kRounds; ++r) {
        if (InteractionId(i, r) == id) round = r;
      }
      ASSERT_GE(round, 0) << "an interaction not of this student: " << id;
      EXPECT_EQ(interaction.fields[1], Student(i));
      EXPECT_EQ(interaction.fields[9], Response(i, round));
      EXPECT_EQ(interaction.fields[10], "C");
      EXPECT_EQ(interaction.fields[12], "00:00:05");
      EXPECT_TRUE(interaction.custom.empty());
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kRounds));
    EXPECT_LE(record.interactions.size(), static_cast<size_t>(kRounds + interaction_retries[i]));
  }
  // The garbage that carried another student's session id stored nothing.
  CmiRecord other = Record("intruder", "L1");
  EXPECT_EQ(other.score, std::nullopt);
  EXPECT_TRUE(other.interactions.empty());
}

}  // namespace
}  // namespace qv::cmi
