// The trace of "qvcmi serve --log-exchanges" for requests whose fields carry control
// bytes: sent over a loopback connection to a running server, each request must give
// one line that neither splits nor carries a byte that a terminal acts on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "qvcmi/form.h"
#include "qvcmi/protocol.h"
#include "qvcmi/server.h"
#include "qvcmi_fixture.h"

namespace qv::cmi {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

constexpr int kReplyTimeoutSeconds = 20;

// The bytes of a trace that would act on a terminal or end a line early: C0 controls
// (the final line feed aside), DEL, and C1 controls in UTF-8 (0xC2 0x80 to 0xC2 0x9F).
std::string RawControls(const std::string& text) {
  std::string found;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if ((byte < 0x20 && !(byte == '\n' && i + 1 == text.size())) || byte == 0x7F || c1) {
      found += '@';
      found += std::to_string(i);
    }
  }
  return found;
}

class ExchangeTraceTest : public CmiTest {
 protected:
  void SetUp() override {
    CmiTest::SetUp();
    server_ = std::make_unique<CmiServer>(db_);
    ASSERT_TRUE(server_->Bind({"127.0.0.1", 0}));
    thread_ = std::thread([this] { server_->Run(); });
    SetExchangeTrace(&trace_);
  }
  void TearDown() override {
    SetExchangeTrace(nullptr);
    server_->Stop();
    if (thread_.joinable()) thread_.join();
  }

  // POSTs `body` on a connection of its own and reads the whole reply.
  std::string PostRaw(const std::string& body) {
    const int fd = ConnectLoopback(server_->port(), kReplyTimeoutSeconds);
    EXPECT_GE(fd, 0);
    if (fd < 0) return "";
    const std::string request =
        "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
        "\r\nConnection: close\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    EXPECT_EQ(static_cast<ssize_t>(request.size()), write(fd, request.data(), request.size()));
    std::string answer;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, got);
    close(fd);
    return answer;
  }

  // The trace written since the last call.
  std::string TakeTrace() {
    std::string text = trace_.str();
    trace_.str("");
    return text;
  }

  std::unique_ptr<CmiServer> server_;
  std::thread thread_;
  std::ostringstream trace_;
};

struct ForgedField {
  const char* name;
  const char* version;  // form-encoded, as the request carries it
  const char* shown;    // what the trace's note shows of it
};

void PrintTo(const ForgedField& row, std::ostream* out) { *out << row.name; }

class ForgedVersionTest : public ExchangeTraceTest,
                          public testing::WithParamInterface<ForgedField> {};

TEST_P(ForgedVersionTest, IsEscapedInTheOneLineOfItsRequest) {
  AddStudent("s1", "Ann Lee");
  AddLesson("L1", "C101");
  const std::string sid = Launch("s1", "L1");
  const ForgedField& row = GetParam();
  ASSERT_THAT(
      PostRaw("command=GetParam&version=" + std::string(row.version) + "&session_id=" + sid),
      HasSubstr("error=0\r\n"));
  const std::string text = TakeTrace();
  EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n')) << text;
  EXPECT_EQ("", RawControls(text)) << text;
  EXPECT_THAT(text, HasSubstr(" GetParam student=s1 lesson=L1 attempt=1 "));
  EXPECT_THAT(text, HasSubstr("[request version " + std::string(row.shown) + " (qvcmi speaks 2.0"))
      << text;
}

INSTANTIATE_TEST_SUITE_P(
    ControlBytes, ForgedVersionTest,
    testing::Values(
        // A line feed would start a line of its own that looks like another request's.
        ForgedField{"LineFeed", "2.0%0A2027-01-01+00%3A00%3A00+LogOff+student%3Dadmin",
                    "2.0\\n2027-01-01 00:00:00 LogOff student=admin"},
        ForgedField{"CarriageReturn", "2.0%0D2027", "2.0\\r2027"},
        ForgedField{"Tab", "2.0%09x", "2.0\\tx"},
        // ESC [ 2 J clears the operator's screen; ESC ] sets the window title.
        ForgedField{"ClearScreen", "%1B%5B2J", "\\x1B[2J"},
        ForgedField{"WindowTitle", "%1B%5D0%3Bowned%07", "\\x1B]0;owned\\x07"},
        ForgedField{"Delete", "2.0%7F", "2.0\\x7F"},
        // Bytes that the code page leaves undefined read as C1 controls (0x9D is OSC).
        ForgedField{"CodePageControl", "2.0%9D%81", "2.0\\x9D\\x81"},
        // A backslash of the request is escaped, so that it cannot pass for an escape.
        ForgedField{"Backslash", "2.0%5Cn%5Cx1B", "2.0\\\\n\\\\x1B"},
        // The rest of the code page is shown as its characters.
        ForgedField{"Printable", "2%2E0%80%E9", "2.0\u20AC\u00E9"}),
    [](const testing::TestParamInfo<ForgedField>& info) { return info.param.name; });

TEST_F(ExchangeTraceTest, StoredIdsAreEscapedAsTheRequestsAre) {
  AddStudent("s\x1b]0;x\x07", "Ann Lee", "pw");
  AddLesson("L\r\n1", "C101");
  const std::string reply =
      PostRaw("command=SignOn&version=2.0&signon_name=" + FormEncode("s\x1b]0;x\x07") +
              "&signon_password=pw&lesson_id=" + FormEncode("L\r\n1"));
  ASSERT_THAT(reply, HasSubstr("error=0\r\n"));
  const std::string text = TakeTrace();
  EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n')) << text;
  EXPECT_EQ("", RawControls(text)) << text;
  EXPECT_THAT(text, HasSubstr(" SignOn student=s\\x1B]0;x\\x07 lesson=L\\r\\n1 attempt=1 "));
}

// The server's writer answers a group of requests inside one ExchangeTraceBatch: their
// lines must come out whole and in the order answered, none before the batch writes
// them, and a request answered outside a batch is traced at once.
class ExchangeTraceBatchTest : public LaunchedCmiTest {
 protected:
  void SetUp() override {
    LaunchedCmiTest::SetUp();
    SetExchangeTrace(&trace_);
  }
  void TearDown() override { SetExchangeTrace(nullptr); }

  void Answer(const std::string& command, const std::string& rest = "") {
    AnswerHacp(store_.get(), "command=" + command + "&version=2.0&session_id=" + sid_ + rest);
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(trace_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::ostringstream trace_;
};

TEST_F(ExchangeTraceBatchTest, KeepsItsLinesUntilItWritesThemInTheOrderAnswered) {
  {
    ExchangeTraceBatch batch;
    Answer("GetParam");
    Answer("PutParam", "&aicc_data=" + FormEncode("[Core]\r\nScore=5"));
    EXPECT_EQ("", trace_.str());
    batch.Write();
    const std::vector<std::string> written = Lines();
    ASSERT_EQ(2u, written.size()) << trace_.str();
    EXPECT_THAT(written[0], HasSubstr(" GetParam student=s1 "));
    EXPECT_THAT(written[1], HasSubstr(" PutParam student=s1 "));
    Answer("ExitAU");
    EXPECT_EQ(2u, Lines().size());
  }
  ASSERT_EQ(3u, Lines().size()) << trace_.str();
  EXPECT_THAT(Lines()[2], HasSubstr(" ExitAU student=s1 "));
  Answer("GetParam");
  EXPECT_EQ(4u, Lines().size());
  EXPECT_EQ('\n', trace_.str().back());
}

TEST(ExchangeTraceLineTest, EscapesEveryFieldButLeavesPlainTextAsItIs) {
  ExchangeEntry entry;
  entry.at_ms = 0;
  entry.command = "GetParam";
  entry.error = 1;
  entry.error_text = "Malformed\nAICC_Data";
  entry.duration_ms = 5;
  entry.note = "a\\b";
  const Session session{"abcdef0123", "s 1", "L1", 2, true};
  EXPECT_EQ(
      "1970-01-01 00:00:00 GetParam student=s 1 lesson=L1 attempt=2 session=abcdef... "
      "error=1 Malformed\\nAICC_Data 5 ms [a\\\\b]",
      ExchangeTraceLine(entry, &session));
  EXPECT_THAT(ExchangeTraceLine(entry, nullptr),
              StartsWith("1970-01-01 00:00:00 GetParam session=none error=1 "));
}

}  // namespace
}  // namespace qv::cmi
