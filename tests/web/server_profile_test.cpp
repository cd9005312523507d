// The standard-HACP server profile in the exchanges: the bodies it sends, the replies
// it takes, and the ExitAU that ends a session. Rows run under each profile, so that
// each shows what the profile changes and that the default profile keeps its form.
#include "store/server_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/session_testing.h"
#include "web/hacp.h"
#include "web_fixture.h"

namespace qv {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Has CR LF lines and no version pair. The data starts on the same line as its name, so the text
// taken from it begins directly with [Core].
constexpr char kMoodleGetParamReply[] =
    "error=0\r\nerror_text=Successful\r\naicc_data=[Core]\r\nStudent_ID=s1042\r\n"
    "Course_ID = {WEB-1}\r\n";
// Has bare LF lines and a version. A line break follows aicc_data=, so the text taken from it
// begins with that break.
constexpr char kLfGetParamReply[] =
    "error=0\nerror_text=Successful\nversion=2.0\naicc_data=\n[Core]\nStudent_ID=s7\n";
constexpr char kNoVersionOk[] = "error=0\r\nerror_text=Successful\r\n";
constexpr char kLfOk[] = "error=0\nerror_text=Successful\nversion=2.0\n";

class ServerProfileTest : public WebTest {
 protected:
  // The dialect is part of the session state and goes back to the default with ResetSessionState,
  // so this has to be called again after each reset.
  void UseStandardHacp() { SessionForTests().dialect = &kStandardHacpDialect; }
  std::vector<std::string> Bodies() const {
    std::vector<std::string> bodies;
    for (const auto& request : cmi_.requests()) bodies.push_back(request.body);
    return bodies;
  }
};

// ---- The profile's name in WIN.INI.

struct NameCase {
  const char* name;
  const char* value;  // what [QVInt] ServerProfile reads as; null: no entry
  const ServerDialect* want;
};

// The name is compared whole and without regard to letter case: a longer or a shorter name is no
// match. Whatever does not match, an empty entry included, gives the default profile and not an
// error.
const NameCase kNames[] = {
    {"absent", nullptr, &kDefaultDialect},
    {"standard_hacp", "standard-hacp", &kStandardHacpDialect},
    {"any_letter_case", "Standard-HACP", &kStandardHacpDialect},
    {"default", "default", &kDefaultDialect},
    {"longer_name", "standard-hacp-2", &kDefaultDialect},
    {"shorter_name", "standard", &kDefaultDialect},
    {"empty", "", &kDefaultDialect},
};

// ProfileEntry is installed as a plain function pointer and can carry no state, so the current row
// reaches it through this global.
const NameCase* g_name_case = nullptr;

uint32_t ProfileEntry(const char* section, const char* key, const char* default_value, char* buffer,
                      uint32_t size) {
  // Only the profile's own section and key get the row's value. Other lookups, and a row without
  // an entry, get the caller's default, as a read of a missing entry would.
  const bool ours = std::strcmp(section, kServerProfileSection) == 0 &&
                    std::strcmp(key, kServerProfileKey) == 0 && g_name_case->value != nullptr;
  const std::string value = ours ? g_name_case->value : default_value;
  // Keeps a byte for the null and returns the length without it: standard-hacp in a buffer of 8
  // gives the 7 characters standar and returns 7. The size must be at least 1, or the subtraction
  // wraps.
  const size_t n = std::min<size_t>(value.size(), size - 1);
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return static_cast<uint32_t>(n);
}

class ServerProfileNameTest : public WebTest, public testing::WithParamInterface<NameCase> {};

TEST_P(ServerProfileNameTest, SelectsTheProfile) {
  g_name_case = &GetParam();
  platform::test::ScopedOverride entry(&platform::Operations::windows_profile_read, ProfileEntry);
  // Compares addresses, since the function returns a reference to one of the shared profile
  // objects and not a copy.
  EXPECT_EQ(&ReadServerDialect(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(All, ServerProfileNameTest, testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Bodies: lower-case names and ExitAU under the profile, SignOn unchanged.

enum class Exchange { kGetParam, kPutParam, kPutInteractions, kLogOff, kSignOn };

struct BodyCase {
  const char* name;
  Exchange exchange;
  bool standard;
  const char* body;
};

// The session id is held already escaped, so S%2E1 appears unchanged and is not escaped again to
// S%252E1. The documents are held raw and escaped on sending: the CR LF after [Core] becomes
// %0D%0A and the equals sign %3D. SignOn keeps its capitalised names under both profiles.
const BodyCase kBodies[] = {
    {"get_param_default", Exchange::kGetParam, false,
     "Command=GetParam&Version=2%2E0&Session_ID=S%2E1"},
    {"get_param_standard", Exchange::kGetParam, true,
     "command=GetParam&version=2%2E0&session_id=S%2E1"},
    {"put_param_default", Exchange::kPutParam, false,
     "Command=PutParam&Version=2%2E0&Session_ID=S%2E1&AICC_Data=%5BCore%5D%0D%0AScore%3D80"},
    {"put_param_standard", Exchange::kPutParam, true,
     "command=PutParam&version=2%2E0&session_id=S%2E1&aicc_data=%5BCore%5D%0D%0AScore%3D80"},
    {"put_interactions_default", Exchange::kPutInteractions, false,
     "Command=PutInteractions&Version=2%2E0&Session_ID=S%2E1&AICC_Data=%22a%22%0D%0A"},
    {"put_interactions_standard", Exchange::kPutInteractions, true,
     "command=PutInteractions&version=2%2E0&session_id=S%2E1&aicc_data=%22a%22%0D%0A"},
    {"log_off_default", Exchange::kLogOff, false, "Command=LogOff&Version=2%2E0&Session_ID=S%2E1"},
    {"exit_au_standard", Exchange::kLogOff, true, "command=ExitAU&version=2%2E0&session_id=S%2E1"},
    {"sign_on_default", Exchange::kSignOn, false,
     "Command=SignOn&Version=2%2E0&Lesson_Id=L1&SignOn_Name=Ann&SignOn_Password=pw"},
    {"sign_on_standard_unchanged", Exchange::kSignOn, true,
     "Command=SignOn&Version=2%2E0&Lesson_Id=L1&SignOn_Name=Ann&SignOn_Password=pw"},
};

class ProfileBodyTest : public ServerProfileTest, public testing::WithParamInterface<BodyCase> {};

TEST_P(ProfileBodyTest, SendsTheProfilesBody) {
  const BodyCase& c = GetParam();
  StartWeb();
  if (c.standard) UseStandardHacp();
  // Both documents are held for every row, so a body that matches also shows that the exchange
  // picked its own document. The session owns the blocks.
  SessionForTests().output_document = MemFromText("[Core]\r\nScore=80");
  SessionForTests().interactions_document = MemFromText("\"a\"\r\n");
  // One reply has to suit whichever exchange the row runs, so it carries both a new session id and
  // data.
  cmi_.QueueReply(hostsim::ScriptedCmi::OkReply("session_id=S2\r\naicc_data=[Core]\r\n"));
  switch (c.exchange) {
    case Exchange::kGetParam:
      // Qualified because the test class inherits a GetParam of its own, which gives the row. The
      // temporary UniqueMem frees the block that the exchange returns.
      EXPECT_NE(UniqueMem(qv::GetParam()).get(), nullptr);
      break;
    case Exchange::kPutParam:
      EXPECT_TRUE(PutParam());
      break;
    case Exchange::kPutInteractions:
      EXPECT_TRUE(PutInteractions());
      break;
    case Exchange::kLogOff:
      EXPECT_TRUE(LogOff());
      break;
    case Exchange::kSignOn:
      EXPECT_TRUE(SignOn("Ann", "pw", "L1"));
      break;
  }
  EXPECT_THAT(Bodies(), ElementsAre(c.body));
  EXPECT_THAT(Messages(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(All, ProfileBodyTest, testing::ValuesIn(kBodies),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Replies: without a version, with LF lines.

struct ReplyCase {
  const char* name;
  bool standard;
  const char* reply;
  // Without a value, GetParam must give a null handle, which is not the same as empty text.
  std::optional<std::string> input;  // what GetParam gives
  std::optional<std::string> message;
};

// The default profile ends a line at CR LF only. In a reply with bare LF the value of error
// therefore runs on to the end of the text, is not a plain 0, and is shown whole in the box. The
// standard profile turns LF into CR LF, which is why the data it gives has CR LF throughout. It
// forgives a missing version but not a wrong one: 3.0 is still refused.
const ReplyCase kReplies[] = {
    {"no_version_refused_by_default", false, kMoodleGetParamReply, std::nullopt,
     std::string("Invalid AICC data format detected; missing Version name-value pair.\nHTTP "
                 "POST Method result:\n") +
         kMoodleGetParamReply},
    {"no_version_taken_as_2_0", true, kMoodleGetParamReply,
     "[Core]\r\nStudent_ID=s1042\r\nCourse_ID = {WEB-1}\r\n", std::nullopt},
    {"lf_lines_refused_by_default", false, kLfGetParamReply, std::nullopt,
     "User request failed.\n\tError: 0\nerror_text=Successful\nversion=2.0\naicc_data=\n"
     "[Core]\nStudent_ID=s7\n"},
    {"lf_lines_read_as_cr_lf", true, kLfGetParamReply, "\r\n[Core]\r\nStudent_ID=s7\r\n",
     std::nullopt},
    {"present_version_still_checked", true, "error=0\nversion=3.0\naicc_data=[Core]\n",
     std::nullopt,
     "Incompatible version detected.\n\tVersion Received: 3.0\n\tVersion Expected: 2.0"},
    {"error_still_checked", true, "error=1\r\nerror_text=Invalid Command\r\n", std::nullopt,
     "User request failed.\n\tError: 1"},
};

class ProfileReplyTest : public ServerProfileTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(ProfileReplyTest, GetParamJudgesTheReply) {
  const ReplyCase& c = GetParam();
  StartWeb();
  if (c.standard) UseStandardHacp();
  cmi_.QueueReply(c.reply);
  UniqueMem input(qv::GetParam());
  // Maps a null handle to no value, so that a refused reply and an accepted empty one compare as
  // different.
  EXPECT_EQ(input ? std::optional<std::string>(input.str()) : std::nullopt, c.input);
  if (c.message) {
    EXPECT_THAT(Messages(), ElementsAre(*c.message));
  } else {
    EXPECT_THAT(Messages(), IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(All, ProfileReplyTest, testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerProfileTest, PutReplyWithLfLinesOrNoVersionIsAccepted) {
  StartWeb();
  UseStandardHacp();
  SessionForTests().output_document = MemFromText("[Core]\r\nScore=80\r\n");
  // The two replies depart from the default form in one way each: this one has LF lines with a
  // version, the next has CR LF lines without one.
  cmi_.QueueReply(kLfOk);
  EXPECT_TRUE(PutParam());
  cmi_.QueueReply(kNoVersionOk);
  EXPECT_TRUE(PutParam());
  EXPECT_EQ(Session().last_error, 0);
  EXPECT_THAT(Messages(), IsEmpty());
}

// ---- FinalSend closes the attempt with ExitAU, once.

TEST_F(ServerProfileTest, FinalSendEndsWithExitAu) {
  StartWeb();
  UseStandardHacp();
  SessionForTests().output_document = MemFromText("[Core]\r\nScore=80");
  SessionForTests().interactions_document = MemFromText("\"a\"\r\n");
  // One reply for each post: parameters, interactions and ExitAU.
  for (int i = 0; i < 3; ++i) cmi_.QueueReply(kNoVersionOk);
  EXPECT_TRUE(FinalSend());
  const std::vector<std::string> bodies = Bodies();
  ASSERT_EQ(bodies.size(), 3u);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix
  // without building a substring.
  EXPECT_EQ(bodies[0].rfind("command=PutParam&", 0), 0u);
  EXPECT_EQ(bodies[1].rfind("command=PutInteractions&", 0), 0u);
  EXPECT_EQ(bodies[2], "command=ExitAU&version=2%2E0&session_id=S%2E1");
  // The session id is gone after the call although the last body still carried it, so the ExitAU
  // must be sent before the session state is released.
  EXPECT_EQ(Session().session_id, nullptr);
}

TEST_F(ServerProfileTest, FinalSendWithoutDocumentsStillSendsExitAu) {
  StartWeb();
  UseStandardHacp();
  // With no documents held both puts are skipped, so a single reply is enough.
  cmi_.QueueReply(kNoVersionOk);
  EXPECT_TRUE(FinalSend());
  EXPECT_THAT(Bodies(), ElementsAre("command=ExitAU&version=2%2E0&session_id=S%2E1"));
}

TEST_F(ServerProfileTest, FinalSendAfterAnAcceptedExitAuSendsNothing) {
  StartWeb();
  UseStandardHacp();
  // Stands for an ExitAU that was accepted earlier. No reply is queued, because a second one must
  // not be sent.
  SessionForTests().logged_off = true;
  EXPECT_TRUE(FinalSend());
  EXPECT_THAT(Bodies(), IsEmpty());
}

TEST_F(ServerProfileTest, FinalSendWhoseExitAuIsRefusedFails) {
  StartWeb();
  UseStandardHacp();
  cmi_.QueueReply("error=1\r\nerror_text=Invalid Command\r\n");
  EXPECT_FALSE(FinalSend());
  // The code is the one from the server's error pair, and the refusal does not keep the session
  // open.
  EXPECT_EQ(Session().last_error, 1);
  EXPECT_EQ(Session().mode, nullptr) << "the session ends all the same";
}

TEST_F(ServerProfileTest, FinalSendOfTheDefaultProfileSendsNoExitAu) {
  // The setting is that of the test without documents above, apart from the profile, so the ExitAU
  // there comes from the profile alone.
  StartWeb();
  EXPECT_TRUE(FinalSend());
  EXPECT_THAT(Bodies(), IsEmpty());
}

// ---- What stays the same under the profile.

TEST_F(ServerProfileTest, SignOnPasswordStaysMasked) {
  StartWeb();
  UseStandardHacp();
  host_.Fail("EvalExpression", "", 4, 1);
  EXPECT_FALSE(SignOn("Ann", "top secret", "L1"));
  ASSERT_EQ(Messages().size(), 1u);
  // Looks for the first word only, which would be found whether the space in the password is shown
  // raw or escaped.
  EXPECT_EQ(Messages()[0].find("top"), std::string::npos) << Messages()[0];
  // The mask has eight asterisks for this longer password as well, so it does not give away the
  // length.
  EXPECT_NE(Messages()[0].find("SignOn_Password=********\")"), std::string::npos) << Messages()[0];
}

TEST_F(ServerProfileTest, FailedSendsKeepTheirCodes) {
  StartWeb();
  UseStandardHacp();
  SessionForTests().output_document = MemFromText("[Core]\r\nScore=80");
  SessionForTests().interactions_document = MemFromText("\"a\"\r\n");
  cmi_.QueueFailure(12029, "no connection");
  EXPECT_FALSE(PutParam());
  // The code names the exchange that failed. The host's status 12029 appears in the box only.
  EXPECT_EQ(Session().last_error, kErrorPutParam);
  // Cleared so that the code checked next can only come from PutInteractions.
  SessionForTests().last_error = 0;
  cmi_.QueueReply("<html>Server Error</html>\n");
  EXPECT_FALSE(PutInteractions());
  EXPECT_EQ(Session().last_error, kErrorPutInteractions);
  // The server sent a bare LF after the html text and the box shows CR LF: line ends are converted
  // before the reply is judged.
  EXPECT_THAT(
      Messages(),
      ElementsAre("Korimbo PostURL() failed.  \n\tIOStatus: 12029 \n\tIOMessage: no connection",
                  "Invalid AICC data format detected; missing Error name-value pair.\n"
                  "HTTP POST Method result:\n<html>Server Error</html>\r\n"));
}

// ---- Every allocation failing in turn under the profile: no crash, nothing left
// behind, and the exchange fails (FinalSend's releases may lose a block unnoticed).

const MemorySweepCase kProfileSweeps[] = {
    {"get_param_lf_reply",
     {kLfGetParamReply},
     [] { return UniqueMem(qv::GetParam()).get() != nullptr; },
     true},
    {"final_send_with_exit_au", {kLfOk, kNoVersionOk, kLfOk}, [] { return FinalSend(); }, false},
};

class ProfileMemorySweepTest : public ServerProfileTest,
                               public testing::WithParamInterface<MemorySweepCase> {};

TEST_P(ProfileMemorySweepTest, EveryAllocationMayFail) {
  // Each round starts by resetting the session, so the profile is passed as the prepare step and
  // set anew each time. If a full run makes five allocations, rounds 1 to 5 each lose one, and
  // round 6 loses none, must succeed and ends the sweep.
  SweepEveryAllocation(GetParam(), [this] { UseStandardHacp(); });
}

INSTANTIATE_TEST_SUITE_P(All, ProfileMemorySweepTest, testing::ValuesIn(kProfileSweeps),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv
