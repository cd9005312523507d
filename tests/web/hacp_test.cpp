/*
 * Runs the HACP commands against a scripted server and a simulated host, and checks the requests
 * sent, the messages shown and the session state left behind. A typical test calls StartWeb for a
 * session, queues replies on cmi_, runs a command and then looks at all three. Replies are used up
 * in the order they were queued, so a test of a command with several requests must queue them in
 * the command's own order. Tables cover the judging of replies, the masking of passwords, the
 * error codes of the two Put commands and failed allocations.
 */
#include "web/hacp.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "hostlink/message.h"
#include "hostsim/scripted_cmi.h"
#include "store/session_testing.h"
#include "web_fixture.h"

namespace qv {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using HacpTest = WebTest;

// Without `extra` the reply passes both checks but carries no data. That is how tests reach the
// failures of GetParam and SignOn that come after an accepted reply.
std::string Ok(std::string_view extra = "") { return hostsim::ScriptedCmi::OkReply(extra); }

// Keeps an empty slot apart from a document with no text: a null handle gives nullopt, an empty
// document gives "".
std::optional<std::string> Held(MemHandle handle) {
  if (handle == nullptr) return std::nullopt;
  return MemString(handle);
}

// ---- Judging replies.

struct ReplyCase {
  const char* name;
  std::string reply;
  bool accepted;
  int32_t last_error;  // after the check, from 0
  std::optional<std::string> message;
  // Compared only in rows that expect a message.
  uint32_t icon;
};

// The error value must be exactly "0" to pass, and the number is read from it separately. " -12x"
// gives -12, "bad" gives 0 yet is refused, and 99999999999 is held at INT32_MAX. The message shows
// the text as it came, not the number. A bare LF does not end a pair, so "error=0\nerror_text=..."
// has a value longer than "0" and is refused with the number 0. The version is compared as text,
// which is why 2.00 does not match 2.0.
const ReplyCase kReplies[] = {
    {"ok", "error=0\r\nerror_text=Successful\r\nversion=2.0\r\n", true, 0, std::nullopt, 0},
    {"capital_names", "Error=0\r\nVersion=2.0\r\n", true, 0, std::nullopt, 0},
    {"error_3", "error=3\r\nerror_text=Invalid\r\nversion=2.0\r\n", false, 3,
     "User request failed.\n\tError: 3", 0x10},
    {"error_negative_with_blanks", "error= -12x\r\nversion=2.0\r\n", false, -12,
     "User request failed.\n\tError:  -12x", 0x10},
    {"error_not_a_number", "error=bad\r\n", false, 0, "User request failed.\n\tError: bad", 0x10},
    {"error_beyond_32_bits", "error=99999999999\r\n", false, INT32_MAX,
     "User request failed.\n\tError: 99999999999", 0x10},
    {"bare_lf_runs_on", "error=0\nerror_text=Successful\nversion=2.0\n", false, 0,
     "User request failed.\n\tError: 0\nerror_text=Successful\nversion=2.0\n", 0x10},
    {"no_error_pair", "<html>Server Error</html>", false, 0,
     "Invalid AICC data format detected; missing Error name-value pair.\nHTTP POST Method "
     "result:\n<html>Server Error</html>",
     0x10},
    {"no_version_pair", "error=0\r\n", false, 0,
     "Invalid AICC data format detected; missing Version name-value pair.\nHTTP POST Method "
     "result:\nerror=0\r\n",
     0x10},
    {"version_3", "error=0\r\nversion=3.0\r\n", false, 0,
     "Incompatible version detected.\n\tVersion Received: 3.0\n\tVersion Expected: 2.0", 0x30},
    {"version_2_00", "error=0\r\nversion=2.00\r\n", false, 0,
     "Incompatible version detected.\n\tVersion Received: 2.00\n\tVersion Expected: 2.0", 0x30},
};

class ReplyCheckTest : public WebTest, public testing::WithParamInterface<ReplyCase> {};

// The version is looked at only after the error pair has passed. The row "error=bad" has no
// version pair either, and still just the one message is expected.
TEST_P(ReplyCheckTest, ErrorThenVersion) {
  const ReplyCase& c = GetParam();
  const char* reply = c.reply.c_str();
  EXPECT_EQ(CheckReplyError(reply) && CheckReplyVersion(reply), c.accepted);
  EXPECT_EQ(Session().last_error, c.last_error);
  if (c.message) {
    EXPECT_THAT(Messages(), ElementsAre(*c.message));
    EXPECT_THAT(Icons(), ElementsAre(c.icon));
  } else {
    EXPECT_THAT(Messages(), IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(All, ReplyCheckTest, testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused version sets no code of its own. PutParam and PutInteractions build on that: they find
// last_error still 0 after such a refusal and fill in their own code.
TEST_F(HacpTest, VersionCheckLeavesLastErrorAlone) {
  SessionForTests().last_error = 42;
  EXPECT_FALSE(CheckReplyVersion("version=3.0"));
  EXPECT_EQ(Session().last_error, 42);
}

// The limit counts the whole message, the wording in front as well as the reply, so only part of
// the 4000 characters is shown.
TEST_F(HacpTest, WholeReplyInMessageIsCutAtTheBuffer) {
  const std::string page = std::string(4000, 'x');
  EXPECT_FALSE(CheckReplyError(page.c_str()));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].size(), 1023u);
}

// ---- GetParam.

TEST_F(HacpTest, GetParamSendsTheQuotedBodyAndGivesTheData) {
  StartWeb();
  cmi_.QueueReply(
      "error=0\r\nerror_text=Successful\r\nversion=2.0\r\naicc_data=\r\n[Core]\r\nStudent_ID="
      "42\r\n");
  // The data runs to the end of the reply with its line breaks, unlike the other pairs, which end
  // at a CR. The line break straight after "aicc_data=" belongs to it too.
  EXPECT_EQ(Held(UniqueMem(GetParam()).get()), "\r\n[Core]\r\nStudent_ID=42\r\n");
  ASSERT_EQ(cmi_.requests().size(), 1u);
  EXPECT_EQ(cmi_.requests()[0].body, "Command=GetParam&Version=2%2E0&Session_ID=S%2E1");
  // The body stands in quotes inside the expression itself. The Put commands pass theirs through a
  // host variable instead.
  EXPECT_THAT(Expressions(),
              ElementsAre("PostURL(\"http://srv/cgi/lms.exe\",\"Command=GetParam&Version=2%2E0&"
                          "Session_ID=S%2E1\")"));
  EXPECT_THAT(Messages(), IsEmpty());
}

// Goes through the failures in the order GetParam can meet them: no session ID, which stops it
// before a request is made; an accepted reply without aicc_data; and a refused reply, whose data
// must not be handed out although it is there.
TEST_F(HacpTest, GetParamFailures) {
  StartWeb(kServer, nullptr);
  EXPECT_EQ(GetParam(), nullptr);
  EXPECT_TRUE(cmi_.requests().empty());

  StartWeb();
  cmi_.QueueReply(Ok());
  EXPECT_EQ(GetParam(), nullptr);
  cmi_.QueueReply("error=1\r\nversion=2.0\r\naicc_data=[Core]");
  EXPECT_EQ(GetParam(), nullptr);
  EXPECT_THAT(Messages(), ElementsAre("AICC Data name-value pair was not found.\nPostURL "
                                      "result:\n\n" +
                                          Ok(),
                                      "User request failed.\n\tError: 1"));
  EXPECT_THAT(Icons(), ElementsAre(kExclamation, kStop));
  EXPECT_EQ(Held(Session().session_id), kSessionId) << "a refused reply changes no state";
}

// ---- SignOn and LoginSession.

TEST_F(HacpTest, SignOnEncodesFieldsAndKeepsTheNewSessionId) {
  // The old session ID is in place to show that the request does not carry it. Blanks are sent as
  // "+", and "&" as "%26", so that a password cannot end its own field. The new ID is kept in
  // encoded form: "new id.1" becomes "new+id%2E1".
  StartWeb(kServer, "OLD");
  cmi_.QueueReply(Ok("session_id=new id.1"));
  EXPECT_TRUE(SignOn("Ann Lee", "p&w d", "L1"));
  ASSERT_EQ(cmi_.requests().size(), 1u);
  EXPECT_EQ(
      cmi_.requests()[0].body,
      "Command=SignOn&Version=2%2E0&Lesson_Id=L1&SignOn_Name=Ann+Lee&SignOn_Password=p%26w+d");
  EXPECT_EQ(Held(Session().session_id), "new+id%2E1");
  EXPECT_THAT(Messages(), IsEmpty());
}

// An accepted reply without a session ID fails the sign-on but brings up no message. The stored ID
// is replaced only once a new one is at hand, so "OLD" must survive.
TEST_F(HacpTest, SignOnWithoutSessionIdFailsSilentlyAndKeepsTheOldOne) {
  StartWeb(kServer, "OLD");
  cmi_.QueueReply(Ok());
  EXPECT_FALSE(SignOn("a", "b", "c"));
  EXPECT_THAT(Messages(), IsEmpty());
  EXPECT_EQ(Held(Session().session_id), "OLD");
}

// When the evaluation fails, the message quotes the expression, and the expression holds the
// password. The mask must cover the whole field up to the closing quote, and the host's recorded
// events must not show the password either.
TEST_F(HacpTest, SignOnPasswordIsMaskedWhenEvaluationFails) {
  StartWeb();
  host_.Fail("EvalExpression", "", 4, 1);
  EXPECT_FALSE(SignOn("Ann", "top secret", "L1"));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].find("top"), std::string::npos);
  EXPECT_NE(Messages()[0].find("SignOn_Password=********\")"), std::string::npos);
  // The blank is sent as "+", so the search through the recorded texts has to be for the encoded
  // form.
  for (const auto& event : host_.events()) {
    hostsim::ForEachText(event, [](const std::string& text) {
      EXPECT_EQ(text.find("top+secret"), std::string::npos);
    });
  }
}

// Whatever a sign-on's reply holds, the message it leads to shows no password: the
// password "s3cr.t" is sent as "s3cr%2Et".
struct EchoCase {
  const char* name;
  std::string reply;
  std::string want_message;
};

// The password is masked both as typed and as encoded, wherever the reply puts it: in free text,
// as the error value or as the version. Each occurrence gets a full mask of eight stars whatever
// the password's length, so two in a row give sixteen.
const EchoCase kEchoes[] = {
    {"request_echoed_without_error_pair",
     "Command=SignOn&Version=2%2E0&Lesson_Id=L1&SignOn_Name=Ann&SignOn_Password=s3cr%2Et",
     "Invalid AICC data format detected; missing Error name-value pair.\nHTTP POST Method "
     "result:\nCommand=SignOn&Version=2%2E0&Lesson_Id=L1&SignOn_Name=Ann&SignOn_Password=********"},
    {"password_quoted_as_typed", "<p>Unknown password s3cr.t for Ann</p>",
     "Invalid AICC data format detected; missing Error name-value pair.\nHTTP POST Method "
     "result:\n<p>Unknown password ******** for Ann</p>"},
    {"password_quoted_encoded", "<p>got s3cr%2Et</p>",
     "Invalid AICC data format detected; missing Error name-value pair.\nHTTP POST Method "
     "result:\n<p>got ********</p>"},
    {"password_as_error_value", "error=s3cr.t\r\nversion=2.0\r\n",
     "User request failed.\n\tError: ********"},
    {"password_as_version", "error=0\r\nversion=s3cr.t\r\n",
     "Incompatible version detected.\n\tVersion Received: ********\n\tVersion Expected: 2.0"},
    {"password_twice", "s3cr.ts3cr.t",
     "Invalid AICC data format detected; missing Error name-value pair.\nHTTP POST Method "
     "result:\n****************"},
};

// gtest finds this overload through the argument's namespace and prints the row's name in place of
// the bytes of the struct.
void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class SignOnEchoTest : public WebTest, public testing::WithParamInterface<EchoCase> {};

TEST_P(SignOnEchoTest, MessageShowsNoPassword) {
  StartWeb();
  // Inside a parameterized test GetParam is gtest's accessor and gives the row. It hides the HACP
  // command of the same name, which the HacpTest tests call.
  cmi_.QueueReply(GetParam().reply);
  EXPECT_FALSE(SignOn("Ann", "s3cr.t", "L1"));
  EXPECT_THAT(Messages(), ElementsAre(GetParam().want_message));
}

INSTANTIATE_TEST_SUITE_P(All, SignOnEchoTest, testing::ValuesIn(kEchoes),
                         [](const auto& info) { return std::string(info.param.name); });

// A password that is also a letter or a word of the plug-in's own messages masks only
// what the server sent, never the message's wording: each message byte for byte.
struct OwnWordsCase {
  const char* name;
  const char* password;
  const char* io_message;  // not null: the POST fails, IOStatus 5 and this IOMessage
  // Not queued when io_message is set, since the POST then brings no reply.
  const char* reply;
  const char* want_message;
};

// With the password "e", "denied" from the server turns into "d********ni********d", while each
// "e" in "User request failed." stays. The same split holds within one line: with the password
// "2.0" the expected version is the plug-in's own text and is shown, while a received version
// equal to the password is masked.
const OwnWordsCase kOwnWords[] = {
    {"b_in_incompatible_version", "b", nullptr, "error=0\r\nversion=3.0\r\n",
     "Incompatible version detected.\n\tVersion Received: 3.0\n\tVersion Expected: 2.0"},
    {"b_in_post_failed", "b", "timed out", "",
     "Korimbo PostURL() failed.  \n\tIOStatus: 5 \n\tIOMessage: timed out"},
    {"e_in_user_request_failed", "e", nullptr, "error=3\r\nversion=2.0\r\n",
     "User request failed.\n\tError: 3"},
    {"version_in_version_received", "Version", nullptr, "error=0\r\nversion=3.0\r\n",
     "Incompatible version detected.\n\tVersion Received: 3.0\n\tVersion Expected: 2.0"},
    {"expected_version_as_password", "2.0", nullptr, "error=0\r\nversion=3.0\r\n",
     "Incompatible version detected.\n\tVersion Received: 3.0\n\tVersion Expected: 2.0"},
    {"missing_error_pair", "e", nullptr, "<p>denied</p>",
     "Invalid AICC data format detected; missing Error name-value pair.\nHTTP POST Method "
     "result:\n<p>d********ni********d</p>"},
    // What the server sent still shows no password, next to the plug-in's own words.
    {"e_echoed_as_error", "e", nullptr, "error=e\r\nversion=2.0\r\n",
     "User request failed.\n\tError: ********"},
    {"version_echoed_as_version", "Version", nullptr, "error=0\r\nversion=Version\r\n",
     "Incompatible version detected.\n\tVersion Received: ********\n\tVersion Expected: 2.0"},
    {"b_echoed_in_io_message", "b", "no b", "",
     "Korimbo PostURL() failed.  \n\tIOStatus: 5 \n\tIOMessage: no ********"},
};

void PrintTo(const OwnWordsCase& c, std::ostream* os) { *os << c.name; }

class SignOnOwnWordsTest : public WebTest, public testing::WithParamInterface<OwnWordsCase> {};

TEST_P(SignOnOwnWordsTest, MasksOnlyWhatTheServerSent) {
  const OwnWordsCase& c = GetParam();
  StartWeb();
  // The status text of a failed POST comes from outside just as a reply does, so it goes through
  // the same masking.
  if (c.io_message != nullptr) {
    cmi_.QueueFailure(5, c.io_message);
  } else {
    cmi_.QueueReply(c.reply);
  }
  EXPECT_FALSE(SignOn("Ann", c.password, "L1"));
  EXPECT_THAT(Messages(), ElementsAre(c.want_message));
}

INSTANTIATE_TEST_SUITE_P(All, SignOnOwnWordsTest, testing::ValuesIn(kOwnWords),
                         [](const auto& info) { return std::string(info.param.name); });

// A reply so long that its message is cut inside the password: the part that is left
// is masked too.
TEST_F(HacpTest, SignOnMessageCutInsideThePasswordShowsNoPartOfIt) {
  // The wording in front takes 91 characters, so the padding is 1023 - 91 - 6 = 926 and the cut
  // falls behind "abcdef". A search for the whole password in the cut message would not find that
  // rest. The mask replaces it in full length, so the message shown ends up at 1017 + 8 = 1025
  // characters, a little over the buffer's limit.
  const std::string password = "abcdefghijklmnop";
  const std::string head =
      "Invalid AICC data format detected; missing Error name-value pair.\nHTTP POST Method "
      "result:\n";
  // The message buffer keeps 1023 characters: six of the password are left.
  const std::string padding(1023 - head.size() - 6, '.');
  StartWeb();
  cmi_.QueueReply(padding + password);
  EXPECT_FALSE(SignOn("Ann", password.c_str(), "L1"));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], head + padding + kPasswordMask);
}

// The masking must end with the sign-on it belongs to. GetParam fails afterwards, and its message
// has to come out whole although it contains the word that was the password.
TEST_F(HacpTest, MessagesAfterTheSignOnAreNotMasked) {
  StartWeb();
  cmi_.QueueReply(Ok("session_id=77"));
  EXPECT_TRUE(SignOn("Ann", "Error", "L1"));
  cmi_.QueueReply("error=5\r\nversion=2.0\r\n");
  EXPECT_EQ(GetParam(), nullptr);
  EXPECT_THAT(Messages(), ElementsAre("User request failed.\n\tError: 5"));
}

// Starts with the mode, an old server and an old input, but without a session ID, as the sign-on
// has to bring one. The first reply serves SignOn and the second GetParam, in that order.
TEST_F(HacpTest, LoginSessionSignsOnAndFetchesTheInput) {
  SetSessionMode(&kWebTestMode);
  SessionForTests().server_url = MemFromText("http://old/cgi");
  SessionForTests().input_document = MemFromText("old input");
  cmi_.QueueReply(Ok("session_id=77"));
  cmi_.QueueReply(Ok("aicc_data=[Core]\r\nStudent_ID=5"));
  EXPECT_TRUE(LoginSession("Ann", "pw", "L1", "new/cgi"));
  EXPECT_EQ(Held(Session().server_url), "new/cgi") << "kept as given";
  ASSERT_EQ(cmi_.requests().size(), 2u);
  // The new address must be in place before the sign-on, since the first request already goes to
  // it and not to the old server.
  EXPECT_EQ(cmi_.requests()[0].url, "new/cgi");
  EXPECT_EQ(Held(Session().session_id), "77");
  EXPECT_EQ(Held(Session().input_document), "[Core]\r\nStudent_ID=5");
  // A login also fills in the two file paths, which FinalSend empties again.
  EXPECT_FALSE(Session().output_file_path.empty());
  EXPECT_FALSE(Session().interactions_file_path.empty());
}

// The sign-on has worked by the time the fetch fails, so the old input no longer fits the session
// and is dropped. The reply itself was accepted with error=0, so the code 604 comes from
// LoginSession and not from the server.
TEST_F(HacpTest, LoginSessionWithoutInputSets604) {
  StartWeb("http://old/cgi", nullptr);
  SessionForTests().input_document = MemFromText("old input");
  cmi_.QueueReply(Ok("session_id=77"));
  cmi_.QueueReply(Ok());
  EXPECT_FALSE(LoginSession("Ann", "pw", "L1", "http://new/cgi"));
  EXPECT_EQ(Session().last_error, 604);
  EXPECT_EQ(Session().input_document, nullptr);
}

// The counterpart of the test above: a refused sign-on stops the login before the fetch, so only
// one request is made. The old input stays and last_error keeps the server's number.
TEST_F(HacpTest, LoginSessionWhoseSignOnFailsKeepsTheInput) {
  StartWeb("http://old/cgi", nullptr);
  SessionForTests().input_document = MemFromText("old input");
  cmi_.QueueReply("error=3\r\nversion=2.0\r\n");
  EXPECT_FALSE(LoginSession("Ann", "pw", "L1", "http://new/cgi"));
  EXPECT_EQ(Session().last_error, 3);
  EXPECT_EQ(Held(Session().input_document), "old input");
  EXPECT_EQ(cmi_.requests().size(), 1u);
}

// ---- PutParam, PutInteractions, LogOff.

TEST_F(HacpTest, BuildPutBodyEncodesTheWholeDocument) {
  // The format only changes the command's name; the document is encoded alike for both. Brackets,
  // "=" and line breaks are all escaped, so nothing in the document can be taken for a further
  // pair of the request.
  StartWeb();
  UniqueMem document(MemFromText("[Core]\r\nScore=80\r\n"));
  EXPECT_EQ(
      Taken(BuildPutBody(document.get(), kPutParamFormat)),
      "Command=PutParam&Version=2%2E0&Session_ID=S%2E1&AICC_Data=%5BCore%5D%0D%0AScore%3D80%0D%0A");
  EXPECT_EQ(Taken(BuildPutBody(document.get(), kPutInteractionsFormat)),
            "Command=PutInteractions&Version=2%2E0&Session_ID=S%2E1&AICC_Data=%5BCore%5D%0D%"
            "0AScore%3D80%0D%0A");
  // Without a session ID there is no body at all, not one with an empty field.
  StartWeb(kServer, nullptr);
  EXPECT_EQ(BuildPutBody(document.get(), kPutParamFormat), nullptr);
}

// The expression names the variable and the body goes into it beforehand, so the length and the
// characters of the document play no part in the expression. The server must still receive the
// body itself.
TEST_F(HacpTest, PutParamSendsTheBodyThroughItsVariable) {
  StartWeb();
  SessionForTests().output_document = MemFromText("[Core]\r\nScore=80\r\n");
  cmi_.QueueReply(Ok());
  EXPECT_TRUE(PutParam());
  const std::string body =
      "Command=PutParam&Version=2%2E0&Session_ID=S%2E1&AICC_Data=%5BCore%5D%0D%0AScore%3D80%0D%0A";
  EXPECT_EQ(host_.VariableText("QVInternalAICCPData"), body);
  EXPECT_THAT(Expressions(),
              ElementsAre("PostURL(\"http://srv/cgi/lms.exe\",QVInternalAICCPData)"));
  ASSERT_EQ(cmi_.requests().size(), 1u);
  EXPECT_EQ(cmi_.requests()[0].body, body);
  // Sending does not use up the document; it stays in its slot until FinalSend releases it.
  EXPECT_EQ(Held(Session().output_document), "[Core]\r\nScore=80\r\n") << "not released";
}

// Uses a variable of its own, apart from the one of PutParam. The quotes and commas of the
// interactions text arrive as %22 and %2C.
TEST_F(HacpTest, PutInteractionsSendsTheBodyThroughItsVariable) {
  StartWeb();
  SessionForTests().interactions_document = MemFromText("\"a\",\"b\"\r\n");
  cmi_.QueueReply(Ok());
  EXPECT_TRUE(PutInteractions());
  EXPECT_EQ(
      host_.VariableText("QVInternalAICCIData"),
      "Command=PutInteractions&Version=2%2E0&Session_ID=S%2E1&AICC_Data=%22a%22%2C%22b%22%0D%0A");
  EXPECT_THAT(Expressions(),
              ElementsAre("PostURL(\"http://srv/cgi/lms.exe\",QVInternalAICCIData)"));
}

// A null slot means there is nothing to send. That counts as success and must reach neither the
// host nor the server.
TEST_F(HacpTest, NoDocumentSendsNothingAndSucceeds) {
  StartWeb();
  EXPECT_TRUE(PutParam());
  EXPECT_TRUE(PutInteractions());
  EXPECT_TRUE(cmi_.requests().empty());
  EXPECT_THAT(Expressions(), IsEmpty());
}

struct PutErrorCase {
  const char* name;
  bool interactions;
  int32_t before;
  std::optional<std::string> reply;  // nullopt: the POST fails
  int32_t after;
};

// The codes 605 and 606 are only a fallback for when last_error is still 0 after the failure.
// "error=3" has set 3 by then, so 3 stays. The bare LF reply is refused but reads as 0, so 605
// fills in. An earlier code is kept too: a 605 from PutParam is not overwritten when
// PutInteractions fails after it.
const PutErrorCase kPutErrors[] = {
    {"param_refused_sets_605", false, 0, "error=0\r\nversion=3.0\r\n", 605},
    {"param_post_failed_sets_605", false, 0, std::nullopt, 605},
    {"param_server_number_survives", false, 0, "error=3\r\nversion=2.0\r\n", 3},
    {"param_earlier_code_survives", false, 601, "error=0\r\nversion=3.0\r\n", 601},
    {"param_bare_lf_reads_0_then_605", false, 0, "error=0\nversion=2.0\n", 605},
    {"interactions_refused_sets_606", true, 0, "error=0\r\nversion=3.0\r\n", 606},
    {"interactions_server_number_survives", true, 0, "error=7\r\n", 7},
    {"interactions_earlier_code_survives", true, 605, std::nullopt, 605},
};

class PutErrorTest : public WebTest, public testing::WithParamInterface<PutErrorCase> {};

TEST_P(PutErrorTest, SetsItsCodeOnlyWhenNoneIsSet) {
  const PutErrorCase& c = GetParam();
  StartWeb();
  SessionForTests().output_document = MemFromText("[Core]\r\nScore=1\r\n");
  SessionForTests().interactions_document = MemFromText("x\r\n");
  SessionForTests().last_error = c.before;
  if (c.reply) {
    cmi_.QueueReply(*c.reply);
  } else {
    cmi_.QueueFailure(500, "server error");
  }
  EXPECT_FALSE(c.interactions ? PutInteractions() : PutParam());
  EXPECT_EQ(Session().last_error, c.after);
  // A failed send keeps both documents, so their content is not lost with the failure.
  EXPECT_NE(Session().output_document, nullptr);
  EXPECT_NE(Session().interactions_document, nullptr);
}

INSTANTIATE_TEST_SUITE_P(All, PutErrorTest, testing::ValuesIn(kPutErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// The variable has to hold the body before the expression that names it is evaluated. If it cannot
// be set, no request may go out, and the failure gets the same 605 as a failed POST.
TEST_F(HacpTest, PutDocumentStopsWhenTheVariableCannotBeSet) {
  StartWeb();
  SessionForTests().output_document = MemFromText("x");
  host_.Fail("SetVariable", "QVInternalAICCPData", 8, 1);
  EXPECT_FALSE(PutParam());
  EXPECT_EQ(Session().last_error, 605);
  EXPECT_TRUE(cmi_.requests().empty());
  EXPECT_THAT(
      Messages(),
      ElementsAre("Unable to set Korimbo variable: QVInternalAICCPData\n\tKorimbo error: 8"));
}

// A log-off only tells the server. The session ID and the input stay, whether the server agrees or
// not, and releasing them is left to FinalSend.
TEST_F(HacpTest, LogOffSendsTheQuotedBodyAndChangesNothing) {
  StartWeb();
  SessionForTests().input_document = MemFromText("in");
  cmi_.QueueReply(Ok());
  EXPECT_TRUE(LogOff());
  ASSERT_EQ(cmi_.requests().size(), 1u);
  EXPECT_EQ(cmi_.requests()[0].body, "Command=LogOff&Version=2%2E0&Session_ID=S%2E1");
  EXPECT_EQ(Held(Session().session_id), kSessionId);
  EXPECT_EQ(Held(Session().input_document), "in");
  cmi_.QueueReply("error=2\r\n");
  EXPECT_FALSE(LogOff());
  // Without a session ID the command fails before it sends, so the count of requests stays at the
  // two made above.
  StartWeb(kServer, nullptr);
  EXPECT_FALSE(LogOff());
  EXPECT_EQ(cmi_.requests().size(), 2u);
}

// ---- FinalSend.

TEST_F(HacpTest, FinalSendSendsBothAndReleasesEverything) {
  StartWeb();
  SessionState& s = SessionForTests();
  s.host_window = host_.window();
  s.output_document = MemFromText("[Core]\r\nScore=80\r\n");
  s.interactions_document = MemFromText("x\r\n");
  s.input_document = MemFromText("[Core]");
  s.output_file_path = "/w/PARAM.CBT";
  s.interactions_file_path = "/w/ITEMS.VAR";
  cmi_.QueueReply(Ok());
  cmi_.QueueReply(Ok());
  EXPECT_TRUE(FinalSend());
  ASSERT_EQ(cmi_.requests().size(), 2u);
  // rfind with position 0 tests for a prefix. The output document must go out ahead of the
  // interactions.
  EXPECT_EQ(cmi_.requests()[0].body.rfind("Command=PutParam&", 0), 0u);
  EXPECT_EQ(cmi_.requests()[1].body.rfind("Command=PutInteractions&", 0), 0u);
  EXPECT_EQ(s.server_url, nullptr);
  EXPECT_EQ(s.session_id, nullptr);
  EXPECT_EQ(s.output_document, nullptr);
  EXPECT_EQ(s.interactions_document, nullptr);
  EXPECT_EQ(s.input_document, nullptr);
  EXPECT_EQ(s.host_window, 0u);
  // A null mode is Lan mode, the state before a session's start.
  EXPECT_EQ(s.mode, nullptr);
  EXPECT_TRUE(s.output_file_path.empty());
  EXPECT_TRUE(s.interactions_file_path.empty());
  // Compares with the count of live blocks that the fixture keeps, so a block that was dropped
  // from its slot without being freed would show here.
  EXPECT_EQ(alloc_test::LiveBlocks(), live_blocks_);
}

// A failed first send must not hold back the second. The result reports the failure and last_error
// keeps the server's 9, yet the documents are released all the same, so there is no second try
// after FinalSend.
TEST_F(HacpTest, FinalSendRunsTheSecondSendAfterAFailedFirst) {
  StartWeb();
  SessionForTests().output_document = MemFromText("a");
  SessionForTests().interactions_document = MemFromText("b");
  cmi_.QueueReply("error=9\r\n");
  cmi_.QueueReply(Ok());
  EXPECT_FALSE(FinalSend());
  EXPECT_EQ(cmi_.requests().size(), 2u);
  EXPECT_EQ(Session().last_error, 9);
  EXPECT_EQ(Session().output_document, nullptr);
}

// Without StartWeb there is no mode and no document. The call must still succeed and clear the
// session, here shown by the window handle.
TEST_F(HacpTest, FinalSendInLanModeSendsNothingAndEndsTheSession) {
  SessionForTests().host_window = host_.window();
  EXPECT_TRUE(FinalSend());
  EXPECT_EQ(Session().host_window, 0u);
  EXPECT_THAT(Messages(), IsEmpty());
}

// ---- Memory failures at every allocation point: no crash, nothing left behind, and
// the command fails.

const MemorySweepCase kSweeps[] = {
    {"get_param",
     {"error=0\r\nversion=2.0\r\naicc_data=[Core]\r\nA=1"},
     [] { return UniqueMem(GetParam()).get() != nullptr; },
     true},
    {"sign_on",
     {"error=0\r\nversion=2.0\r\nsession_id=a b"},
     [] { return SignOn("Ann Lee", "p&w", "L1"); },
     true},
    {"login_session",
     {"error=0\r\nversion=2.0\r\nsession_id=7", "error=0\r\nversion=2.0\r\naicc_data=x"},
     [] { return LoginSession("Ann", "pw", "L1", "http://srv/cgi"); },
     false},
    {"final_send",
     {"error=0\r\nversion=2.0\r\n", "error=0\r\nversion=2.0\r\n"},
     [] { return FinalSend(); },
     false},
};

class MemorySweepTest : public WebTest, public testing::WithParamInterface<MemorySweepCase> {};

// GetParam gives the table row here. In the lambda of the "get_param" row, which stands outside
// any test class, the same name calls the command.
TEST_P(MemorySweepTest, EveryAllocationMayFail) { SweepEveryAllocation(GetParam()); }

INSTANTIATE_TEST_SUITE_P(All, MemorySweepTest, testing::ValuesIn(kSweeps),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv
