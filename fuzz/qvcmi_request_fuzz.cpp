// Fuzzes qvcmi's request handling on a real database: raw request bodies, and the
// AICC data of PutParam and PutInteractions for an open session, go through the
// form, INI and journal parsers into the store; raw bytes go to a running server over
// loopback, through its HTTP reading. Nothing may crash, every reply is a
// HACP reply, and the record of another student, who had a session of their own, is
// never touched.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "qvcmi/aicc_values.h"
#include "qvcmi/credentials.h"
#include "qvcmi/form.h"
#include "qvcmi/ini.h"
#include "qvcmi/interactions.h"
#include "qvcmi/loopback.h"
#include "qvcmi/protocol.h"
#include "qvcmi/server.h"
#include "qvcmi/store.h"
#include "scratch_dir.h"

namespace {

using namespace qv::cmi;

constexpr char kLesson[] = "L1";
constexpr char kStudent[] = "S1";
constexpr char kOther[] = "S2";
// What the inputs store for the fuzzed student piles up, and every request reads it:
// after this many inputs it is cleared, and the student gets a fresh session.
constexpr int kInputsPerRound = 256;

struct Fixture {
  std::string db;
  std::string sid;
  std::string other_record;
  CmiServer* server = nullptr;
  int inputs = 0;
};

// Everything stored for the other student, as one text.
std::string Snapshot(Store& store) {
  CmiRecord record;
  if (store.LoadRecord(kOther, kLesson, &record) != StoreStatus::kOk) std::abort();
  std::string text = BuildAiccData(record, 1);
  for (const std::string& comment : record.comments) text += "\ncomment " + comment;
  for (const InteractionRecord& interaction : record.interactions) {
    text += "\ninteraction";
    for (const std::string& field : interaction.fields) text += "|" + field;
    for (const auto& [name, value] : interaction.custom) text += "|" + name + "=" + value;
  }
  text += "\nattempts " + std::to_string(record.attempts.size());
  return text;
}

Fixture& Get() {
  static Fixture* fixture = [] {
    auto* made = new Fixture();  // lives to the process's end
    // In memory where the system has it: every commit waits for the disk otherwise.
    std::string dir = qv::fuzz::MakeScratchDir("qvcmi-fuzz", "/dev/shm");
    if (dir.empty()) dir = qv::fuzz::MakeScratchDir("qvcmi-fuzz");
    if (dir.empty()) std::abort();
    made->db = dir + "/cmi.db";
    if (!InitCredentials()) std::abort();
    std::string error;
    std::unique_ptr<Store> store = Store::Open(made->db, Store::OpenMode::kCreate, &error);
    if (!store) std::abort();
    if (store->AddStudent({kStudent, "Lee, Ann", HashPassword("pw")}) != StoreStatus::kOk ||
        store->AddStudent({kOther, "Roe, Kim", std::nullopt}) != StoreStatus::kOk ||
        store->AddLesson({kLesson, "C1", 80, "[Core_Vendor]\r\nx=1\r\n"}) != StoreStatus::kOk) {
      std::abort();
    }
    Session other;
    if (store->OpenSession(kOther, kLesson, &other) != StoreStatus::kOk) std::abort();
    HandleRequest(made->db, "command=PutParam&version=2.0&session_id=" + other.id + "&AICC_Data=" +
                                FormEncode("[Core]\r\nLesson_Status=passed\r\nScore=90\r\n"
                                           "Time=00:10:00\r\n[Comments]\r\n<1>hi<e1>\r\n"));
    HandleRequest(made->db,
                  "command=PutInteractions&version=2.0&session_id=" + other.id + "&AICC_Data=" +
                      FormEncode("\"course_id\",\"student_id\",\"lesson_id\",\"date\",\"time\","
                                 "\"interaction_id\"\r\n\"C1\",\"S2\",\"L1\",\"1/1/99\",\"10:00\","
                                 "\"Q1\"\r\n"));
    Session mine;
    if (store->OpenSession(kStudent, kLesson, &mine) != StoreStatus::kOk) std::abort();
    made->sid = mine.id;
    made->other_record = Snapshot(*store);
    ServerLimits limits;
    limits.head_time = limits.body_time = limits.byte_time = limits.idle_time =
        std::chrono::seconds(2);
    made->server = new CmiServer(made->db, limits);  // serves to the process's end
    if (!made->server->Bind({"127.0.0.1", 0})) std::abort();
    std::thread([server = made->server] { server->Run(); }).detach();
    return made;
  }();
  return *fixture;
}

// Clears what the fuzzed student has stored and opens a new session for them.
void NewRound(Fixture& fixture) {
  sqlite3* db = nullptr;
  if (sqlite3_open(fixture.db.c_str(), &db) != SQLITE_OK) std::abort();
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  const std::string sql = std::string(
                              "BEGIN IMMEDIATE;"
                              "DELETE FROM interaction_custom WHERE interaction_seq IN "
                              "(SELECT seq FROM interactions WHERE student_id = '") +
                          kStudent + "');DELETE FROM interactions WHERE student_id = '" + kStudent +
                          "';DELETE FROM comments WHERE student_id = '" + kStudent +
                          "';DELETE FROM objectives WHERE student_id = '" + kStudent +
                          "';DELETE FROM progress WHERE student_id = '" + kStudent +
                          "';DELETE FROM sessions WHERE student_id = '" + kStudent + "';COMMIT;";
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  sqlite3_close(db);
  std::string error;
  std::unique_ptr<Store> store = Store::Open(fixture.db, Store::OpenMode::kExisting, &error);
  Session session;
  if (!store || store->OpenSession(kStudent, kLesson, &session) != StoreStatus::kOk) std::abort();
  fixture.sid = session.id;
}

void CheckReply(const std::string& reply) {
  if (reply.compare(0, 6, "error=") != 0) std::abort();
}

// How long a read of the server's answer waits before the input is taken for a hang.
constexpr int kReadTimeoutSeconds = 20;

// Writes the bytes to the server, ends the sending side and reads until the server
// closes: every answer is HTTP, or nothing (a connection closed before a request).
void Exchange(int port, std::string_view bytes) {
  const int fd = qv::cmi::ConnectLoopback(port, kReadTimeoutSeconds);
  if (fd < 0) {
    std::perror("connect to the server");
    std::abort();
  }
  (void)send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, got);
  // Closed with a reset, everything read: this side spoke first, so a plain close would
  // leave a TIME_WAIT port behind, and at hundreds of inputs a second the loopback
  // ports run out.
  linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(fd);
  if (!answer.empty() && answer.compare(0, 9, "HTTP/1.1 ") != 0) {
    std::fprintf(stderr, "not an HTTP answer: %.200s\n", answer.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Fixture& fixture = Get();
  if (++fixture.inputs % kInputsPerRound == 0) NewRound(fixture);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string prefix = "command=";
  switch (data[0] % 7) {
    case 0:  // a raw body, with "SID" standing for the open session's id
    {
      std::string body(rest);
      for (size_t at = body.find("SID"); at != std::string::npos; at = body.find("SID", at)) {
        body.replace(at, 3, fixture.sid);
        at += fixture.sid.size();
      }
      CheckReply(HandleRequest(fixture.db, body));
      break;
    }
    case 1:
      CheckReply(HandleRequest(fixture.db, "command=PutParam&version=2.0&session_id=" +
                                               fixture.sid + "&AICC_Data=" + FormEncode(rest)));
      break;
    case 2:
      CheckReply(HandleRequest(fixture.db, "command=PutInteractions&version=2.0&session_id=" +
                                               fixture.sid + "&AICC_Data=" + FormEncode(rest)));
      break;
    case 3:
      CheckReply(
          HandleRequest(fixture.db, "command=GetParam&version=2.0&session_id=" + fixture.sid));
      break;
    case 4: {  // the parsers alone
      std::string error;
      (void)IniDocument::Parse(rest, &error);
      (void)ParseInteractions(rest, &error);
      (void)ParseResults(rest, &error);
      if (std::optional<std::string> decoded = FormDecode(rest)) {
        if (FormDecode(FormEncode(*decoded)) != decoded) std::abort();
      }
      // A time reads back as itself once written.
      if (std::optional<int64_t> time = ParseAiccTime(rest)) {
        if (ParseAiccTime(FormatAiccTime(*time)) != time) std::abort();
      }
      break;
    }
    case 5: {  // bytes on the wire, with "SID" standing for the open session's id
      std::string bytes(rest);
      for (size_t at = bytes.find("SID"); at != std::string::npos; at = bytes.find("SID", at)) {
        bytes.replace(at, 3, fixture.sid);
        at += fixture.sid.size();
      }
      Exchange(fixture.server->port(), bytes);
      break;
    }
    default:
      CheckReply(HandleRequest(fixture.db, prefix + std::string(rest)));
      break;
  }
  std::string error;
  std::unique_ptr<Store> store = Store::Open(fixture.db, Store::OpenMode::kExisting, &error);
  if (!store || Snapshot(*store) != fixture.other_record) std::abort();
  return 0;
}
