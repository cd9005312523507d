/*
 * Drives QVProc, the callback the host calls with a record and a message number. Message 0 sends
 * the host window an auto-erase request for the record's icon, message 9 ends the session, and the
 * other numbers tried change nothing. The tests reach the session through process-wide state: the
 * fixture resets it and points it at a simulated host, and a test then fills in what it needs
 * before the call. Results are read from what the simulated host and server recorded and from the
 * session fields left behind.
 */
#include "frame/callback.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "hostsim/hostsim.h"
#include "hostsim/scripted_cmi.h"
#include "script/session.h"
#include "store/server_profile.h"
#include "store/session_state.h"
#include "store/session_testing.h"

namespace qv {
namespace {

class QVProcTest : public testing::Test {
 protected:
  // The session is shared by the whole process, so it is reset before the host's script object and
  // window go in; otherwise values left by an earlier test would show up here.
  void SetUp() override {
    ResetSessionState();
    SessionForTests().current_script_object = host_.script_instance();
    SessionForTests().host_window = host_.window();
  }
  // Runs while host_ still exists, so the session lets go of the host's pointers before the host
  // is destroyed.
  void TearDown() override { ResetSessionState(); }

  hostsim::Host host_;
};

// One row per answer of the host. An absent want_text means that no message box may appear; only
// the negative answers in the table count as a refusal.
struct AutoEraseCase {
  const char* name;
  uint32_t message;
  int32_t icon_id;
  intptr_t answer;
  // The icon ID with bit 16 set: 12 gives 0x1000C. An ID that already has the bit, 0x10005, stays
  // as it is, so the bit is ORed in and not added, which would give 0x20005.
  intptr_t want_lparam;
  std::optional<std::string> want_text;
};

// Failures name the row.
void PrintTo(const AutoEraseCase& c, std::ostream* os) { *os << c.name; }

const AutoEraseCase kAutoErase[] = {
    {"refused", 0, 12, -1, 0x1000C, "Unable to SET AUTO ERASE.  Korimbo error: -1.  Icon ID: 12"},
    {"accepted_with_zero", 0, 12, 0, 0x1000C, std::nullopt},
    {"accepted_with_positive", 0, 7, 3, 0x10007, std::nullopt},
    {"high_bits_of_message_ignored", 0xABCD0000u, 12, -20, 0x1000C,
     "Unable to SET AUTO ERASE.  Korimbo error: -20.  Icon ID: 12"},
    {"icon_with_bit_16_already_set", 0, 0x10005, -2, 0x10005,
     "Unable to SET AUTO ERASE.  Korimbo error: -2.  Icon ID: 65541"},
};

class QVProcAutoEraseTest : public QVProcTest, public testing::WithParamInterface<AutoEraseCase> {};

TEST_P(QVProcAutoEraseTest, SendsTheRequestAndReportsARefusal) {
  const AutoEraseCase& c = GetParam();
  host_.SetAutoEraseAnswer(c.answer);
  // The icon ID is the third word. The words around it hold other patterns, so reading the wrong
  // one would show in lparam.
  uint32_t record[6] = {0xAAAAAAAA, 0xBBBBBBBB, static_cast<uint32_t>(c.icon_id), 0xCCCCCCCC};
  EXPECT_EQ(0, QVProc(record, c.message));
  ASSERT_EQ(1u, host_.window_requests().size());
  const hostsim::WindowRequest& request = host_.window_requests()[0];
  EXPECT_EQ(0x600Au, request.message);
  EXPECT_EQ(0u, request.wparam);
  EXPECT_EQ(c.want_lparam, request.lparam);
  // Rows with an accepted request end here; the message text, caption and icon are checked for
  // refusals only.
  if (!c.want_text) {
    EXPECT_TRUE(host_.message_boxes().empty());
    return;
  }
  ASSERT_EQ(1u, host_.message_boxes().size());
  EXPECT_EQ(*c.want_text, host_.message_boxes()[0].text);
  EXPECT_EQ("Quorvane Message", host_.message_boxes()[0].caption);
  EXPECT_EQ(0x10u, host_.message_boxes()[0].icon);
  // Only reported: the session goes on.
  EXPECT_EQ(host_.window(), Session().host_window);
}

INSTANTIATE_TEST_SUITE_P(All, QVProcAutoEraseTest, testing::ValuesIn(kAutoErase),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QVProcTest, MessageNineEndsTheSessionWhateverTheHighBits) {
  // Only the low 16 bits choose the message: 0x00010009 and 0xFFFF0009 both come down to 9. The
  // window is set again on each pass because the pass before cleared it.
  for (uint32_t message : {9u, 0x00010009u, 0xFFFF0009u}) {
    SessionForTests().host_window = host_.window();
    EXPECT_EQ(0, QVProc(nullptr, message)) << message;
    EXPECT_EQ(0u, Session().host_window) << message;
    EXPECT_EQ(nullptr, Session().mode) << message;
  }
  EXPECT_TRUE(host_.window_requests().empty());
}

TEST_F(QVProcTest, MessageNineReturnsZeroWhenTheFinalSendFails) {
  hostsim::ScriptedCmi cmi(host_);
  // Two failures are queued, so that a second request, if one is made, fails as well.
  cmi.QueueFailure(12029, "cannot connect");
  cmi.QueueFailure(12029, "cannot connect");
  SetSessionMode(&kWebMode);
  SessionForTests().server_url = MemFromText("http://cmi.example/scripts/qvcgi.exe");
  SessionForTests().session_id = MemFromText("S1");
  SessionForTests().output_document = MemFromText("[Core]\r\nScore=80\r\n");
  EXPECT_EQ(0, QVProc(nullptr, 9));
  // Passes when either sign is present, a recorded request or a message box, so the test does not
  // fix which of them a failed send leaves.
  EXPECT_FALSE(cmi.requests().empty() && host_.message_boxes().empty())
      << "the failed send is neither tried nor reported";
  // Ending the session clears the window, the mode and the document even though the send failed,
  // but the error stays readable afterwards.
  EXPECT_NE(0, Session().last_error);
  EXPECT_EQ(0u, Session().host_window);
  EXPECT_EQ(nullptr, Session().mode);
  EXPECT_EQ(nullptr, Session().output_document);
}

// The host closing the lesson (message 9) under either server profile, with both
// documents held: the documents go, and under the standard-HACP profile ExitAU closes
// the server session once, unless QVLogout closed it already. The default profile
// sends no LogOff there. A second message 9 finds no session and sends nothing.
struct EndSessionCase {
  const char* name;
  bool standard_hacp;
  bool logout_first;
  // The request bodies expected in order over the whole test, that is the optional logout and both
  // message 9 calls together.
  std::vector<std::string> bodies;
};

// The document is sent percent-encoded with its final line break: %5B and %5D are the brackets,
// %0D%0A is CR LF. The default profile writes its field names with capitals, the standard one in
// lower case.
constexpr char kPutParamBody[] =
    "Command=PutParam&Version=2%2E0&Session_ID=S1&AICC_Data=%5BCore%5D%0D%0AScore%3D80%0D%0A";
constexpr char kPutInteractionsBody[] =
    "Command=PutInteractions&Version=2%2E0&Session_ID=S1&AICC_Data=%22a%22%0D%0A";
constexpr char kStandardPutParamBody[] =
    "command=PutParam&version=2%2E0&session_id=S1&aicc_data=%5BCore%5D%0D%0AScore%3D80%0D%0A";
constexpr char kStandardPutInteractionsBody[] =
    "command=PutInteractions&version=2%2E0&session_id=S1&aicc_data=%22a%22%0D%0A";
constexpr char kExitAuBody[] = "command=ExitAU&version=2%2E0&session_id=S1";

// With the standard profile the bodies are the same with and without an earlier logout, which
// shows that ExitAU goes out once. With the default profile LogOff appears only in the logout row.
const EndSessionCase kEndSessions[] = {
    {"default_sends_the_documents", false, false, {kPutParamBody, kPutInteractionsBody}},
    {"standard_hacp_ends_with_exit_au",
     true,
     false,
     {kStandardPutParamBody, kStandardPutInteractionsBody, kExitAuBody}},
    {"default_after_logout_sends_nothing",
     false,
     true,
     {kPutParamBody, kPutInteractionsBody, "Command=LogOff&Version=2%2E0&Session_ID=S1"}},
    {"standard_hacp_after_exit_au_sends_nothing",
     true,
     true,
     {kStandardPutParamBody, kStandardPutInteractionsBody, kExitAuBody}},
};

void PrintTo(const EndSessionCase& c, std::ostream* os) { *os << c.name; }

class QVProcEndSessionTest : public QVProcTest,
                             public testing::WithParamInterface<EndSessionCase> {};

TEST_P(QVProcEndSessionTest, ClosesTheServerSessionAsTheProfileSays) {
  const EndSessionCase& c = GetParam();
  hostsim::ScriptedCmi cmi(host_);
  // Three replies cover the longest exchange: two documents and one closing command.
  for (int i = 0; i < 3; ++i) cmi.QueueReply(hostsim::ScriptedCmi::OkReply());
  SetSessionMode(&kWebMode);
  if (c.standard_hacp) SessionForTests().dialect = &kStandardHacpDialect;
  SessionForTests().server_url = MemFromText("http://cmi.example/scripts/qvcgi.exe");
  SessionForTests().session_id = MemFromText("S1");
  SessionForTests().output_document = MemFromText("[Core]\r\nScore=80\r\n");
  SessionForTests().interactions_document = MemFromText("\"a\"\r\n");
  if (c.logout_first) {
    ASSERT_TRUE(QVLogout());
  }
  EXPECT_EQ(0, QVProc(nullptr, 9));
  EXPECT_EQ(0, Session().last_error);
  EXPECT_EQ(0u, Session().host_window);
  // Must add no request; the comparison of all bodies below would show an extra one.
  EXPECT_EQ(0, QVProc(nullptr, 9));
  std::vector<std::string> bodies;
  for (const auto& request : cmi.requests()) bodies.push_back(request.body);
  EXPECT_EQ(c.bodies, bodies);
  EXPECT_TRUE(host_.message_boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(All, QVProcEndSessionTest, testing::ValuesIn(kEndSessions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QVProcTest, OtherMessagesDoNothing) {
  uint32_t record[4] = {0, 0, 12, 0};
  // 0x0009FFFF carries the 9 in its high half and must not end the session. The record holds a
  // usable icon ID, so a message wrongly taken for 0 would leave a window request.
  for (uint32_t message : {1u, 8u, 10u, 0x6000u, 0x0009FFFFu}) {
    EXPECT_EQ(0, QVProc(record, message)) << message;
  }
  EXPECT_TRUE(host_.window_requests().empty());
  EXPECT_TRUE(host_.message_boxes().empty());
  EXPECT_EQ(host_.window(), Session().host_window);
}

// Without a record there is no icon ID to read, so the call returns 0 before anything is sent.
TEST_F(QVProcTest, MessageZeroWithoutARecordSendsNothing) {
  EXPECT_EQ(0, QVProc(nullptr, 0));
  EXPECT_TRUE(host_.window_requests().empty());
}

}  // namespace
}  // namespace qv
