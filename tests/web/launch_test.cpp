/*
 * Checks how launch data travels from host variables into the session. GetLaunchUrl joins two
 * variables into a URL, LaunchScheme tests a URL and yields its scheme, and ReadLaunchParameters
 * fills session_id and server_url from the launch URL. Tests prepare host_, make the call, then
 * compare the returned handle or the session fields, along with the messages shown.
 */
#include "web/launch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "store/session_testing.h"
#include "web_fixture.h"

namespace qv {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using LaunchTest = WebTest;

// Copies the text out, with nullopt for a null handle, so a value that was not stored differs from
// stored empty text. The handle stays with its owner; tests read the same session field
// repeatedly.
std::optional<std::string> Held(MemHandle handle) {
  if (handle == nullptr) return std::nullopt;
  return MemString(handle);
}

TEST_F(LaunchTest, LaunchUrlJoinsNetLocationAndFileName) {
  host_.SetVariableText("NetLocation", "http://srv/lessons/");
  host_.SetVariableText("FileName", "a.htm?AICC_SID=1");
  EXPECT_EQ(Taken(GetLaunchUrl()), "http://srv/lessons/a.htm?AICC_SID=1");
  EXPECT_THAT(Messages(), IsEmpty());
}

TEST_F(LaunchTest, UnreadableVariableShowsTwoMessages) {
  host_.SetVariableText("NetLocation", "http://srv/");
  host_.Fail("GetVariable", "FileName", 3);
  EXPECT_EQ(GetLaunchUrl(), nullptr);
  // Messages accumulate over both calls: each failed read adds one with the variable and error
  // code, then the general one, which makes four.
  host_.Fail("GetVariable", "NetLocation", 4);
  EXPECT_EQ(GetLaunchUrl(), nullptr);
  EXPECT_THAT(Messages(),
              ElementsAre("Unable to read Korimbo variable: FileName\n\tKorimbo error: 3",
                          "The Quorvane is unable to communicate with Korimbo.",
                          "Unable to read Korimbo variable: NetLocation\n\tKorimbo error: 4",
                          "The Quorvane is unable to communicate with Korimbo."));
  EXPECT_THAT(Icons(), ElementsAre(kStop, kStop, kStop, kStop));
}

struct SchemeCase {
  const char* name;
  const char* url;
  const char* want_scheme;   // null: refused
  const char* want_message;  // null: none
};

// The protocol test comes first: "htt" also lacks a query and a colon, yet only the protocol
// message appears. '#' serves as a query separator as well as '?'. After the colon the second
// character has to be a slash: "http:x/" passes, while "http:srv/" and a colon at the very end get
// the same message as a missing colon.
const SchemeCase kSchemes[] = {
    {"http", "http://srv/a.htm?x", "http", nullptr},
    {"https", "https://srv/a.htm#x", "https", nullptr},
    {"slash_second_after_colon", "http:x/a.htm?y", "http", nullptr},
    {"ftp", "ftp://srv/a.htm?x", nullptr,
     "Bad HTTP URL format: Not an HTTP protocol: \n\tftp://srv/a.htm?x"},
    {"capital_http", "HTTP://srv/a.htm?x", nullptr,
     "Bad HTTP URL format: Not an HTTP protocol: \n\tHTTP://srv/a.htm?x"},
    {"short", "htt", nullptr, "Bad HTTP URL format: Not an HTTP protocol: \n\thtt"},
    {"no_query", "http://srv/a.htm", nullptr,
     "Bad HTTP URL format: No query separator found: \n\thttp://srv/a.htm"},
    {"no_slash_after_colon", "http:srv/a.htm?x", nullptr,
     "Bad HTTP URL format: No colon found: \n\thttp:srv/a.htm?x"},
    {"no_colon", "httpsrv/a.htm?x", nullptr,
     "Bad HTTP URL format: No colon found: \n\thttpsrv/a.htm?x"},
    {"colon_last", "http?x:", nullptr, "Bad HTTP URL format: No colon found: \n\thttp?x:"},
};

class LaunchSchemeTest : public WebTest, public testing::WithParamInterface<SchemeCase> {};

TEST_P(LaunchSchemeTest, ChecksInOrder) {
  const SchemeCase& c = GetParam();
  // The UniqueMem temporary lives to the end of the full expression, so Held copies the text
  // before the handle is released.
  EXPECT_EQ(Held(UniqueMem(LaunchScheme(c.url)).get()),
            c.want_scheme ? std::optional<std::string>(c.want_scheme) : std::nullopt);
  if (c.want_message == nullptr) {
    EXPECT_THAT(Messages(), IsEmpty());
  } else {
    EXPECT_THAT(Messages(), ElementsAre(c.want_message));
    EXPECT_THAT(Icons(), ElementsAre(kStop));
  }
}

INSTANTIATE_TEST_SUITE_P(All, LaunchSchemeTest, testing::ValuesIn(kSchemes),
                         [](const auto& info) { return std::string(info.param.name); });

struct LaunchCase {
  const char* name;
  const char* url;
  bool ok;
  // May be set even when ok is false, because the id is stored before the server address is worked
  // out.
  std::optional<std::string> session_id;
  std::optional<std::string> server_url;
  int messages;
};

const LaunchCase kLaunches[] = {
    {"plain", "http://srv/lessons/a.htm?AICC_SID=S1&AICC_URL=srv/cgi/lms.exe", true, "S1",
     "http://srv/cgi/lms.exe", 0},
    {"encoded_hyphen_held_plain", "http://srv/a.htm?AICC_SID=A%2DB&AICC_URL=srv/cgi", true, "A-B",
     "http://srv/cgi", 0},
    {"space_and_dot_reencoded", "http://srv/a.htm?AICC_SID=a+b%20c.d&AICC_URL=srv/cgi", true,
     "a+b+c%2Ed", "http://srv/cgi", 0},
    {"https_launch_scheme", "https://srv/a.htm?AICC_SID=1&AICC_URL=srv/cgi", true, "1",
     "https://srv/cgi", 0},
    {"address_with_scheme_unchanged", "https://srv/a.htm?AICC_SID=1&AICC_URL=http://other/cgi",
     true, "1", "http://other/cgi", 0},
    {"https_address_unchanged", "http://srv/a.htm?AICC_SID=1&AICC_URL=https://other/cgi", true, "1",
     "https://other/cgi", 0},
    {"capital_scheme_gets_prefix", "http://srv/a.htm?AICC_SID=1&AICC_URL=HTTP://other/cgi", true,
     "1", "http://HTTP://other/cgi", 0},
    {"encoded_address", "http://srv/a.htm?AICC_SID=1&AICC_URL=http%3A%2F%2Fsrv%2Fcgi", true, "1",
     "http://srv/cgi", 0},
    {"lower_case_names", "http://srv/a.htm?aicc_sid=7&aicc_url=srv/c", true, "7", "http://srv/c",
     0},
    {"encoded_ampersand_ends_value", "http://srv/a.htm?AICC_SID=x%26y&AICC_URL=srv/c", true, "x",
     "http://srv/c", 0},
    {"no_session_id", "http://srv/a.htm?AICC_URL=srv/cgi", false, std::nullopt, std::nullopt, 0},
    {"no_server_keeps_session_id", "http://srv/a.htm?AICC_SID=S1", false, "S1", std::nullopt, 0},
    {"bad_scheme_keeps_session_id", "ftp://srv/a.htm?AICC_SID=S1&AICC_URL=srv/cgi", false, "S1",
     std::nullopt, 1},
};

class ReadLaunchParametersTest : public WebTest, public testing::WithParamInterface<LaunchCase> {};

TEST_P(ReadLaunchParametersTest, TakesSessionIdAndServer) {
  const LaunchCase& c = GetParam();
  host_.SetLaunchUrl(c.url);
  EXPECT_EQ(ReadLaunchParameters(), c.ok);
  EXPECT_EQ(Held(Session().session_id), c.session_id);
  EXPECT_EQ(Held(Session().server_url), c.server_url);
  EXPECT_EQ(Messages().size(), static_cast<size_t>(c.messages));
}

INSTANTIATE_TEST_SUITE_P(All, ReadLaunchParametersTest, testing::ValuesIn(kLaunches),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LaunchTest, HeldValuesAreNeitherLookedUpNorReplaced) {
  SessionForTests().session_id = MemFromText("OLD");
  // This URL has no AICC_SID, which fails in the table above; here it succeeds because an id is
  // already held.
  host_.SetLaunchUrl("http://srv/a.htm?AICC_URL=srv/cgi");
  EXPECT_TRUE(ReadLaunchParameters());
  EXPECT_EQ(Held(Session().session_id), "OLD");
  EXPECT_EQ(Held(Session().server_url), "http://srv/cgi");

  host_.SetLaunchUrl("http://srv/a.htm?AICC_SID=NEW&AICC_URL=other/cgi");
  EXPECT_TRUE(ReadLaunchParameters());
  EXPECT_EQ(Held(Session().session_id), "OLD");
  EXPECT_EQ(Held(Session().server_url), "http://srv/cgi");
}

TEST_F(LaunchTest, NoLaunchUrlFails) {
  EXPECT_FALSE(ReadLaunchParameters());
  EXPECT_EQ(Session().session_id, nullptr);
  EXPECT_EQ(Messages().size(), 2u);
}

TEST_F(LaunchTest, LongUrlMessageIsCut) {
  const std::string url = "ftp://srv/" + std::string(3000, 'p') + "?x";
  // The URL alone has 3012 characters, so the message is cut to 1023, which with the closing NUL
  // makes 1024 bytes.
  EXPECT_EQ(LaunchScheme(url), nullptr);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].size(), 1023u);
}

// Fails the first allocation, then the second, and so on; each such run must return false. Once a
// run makes fewer than k allocations, the failure was never reached, so that run must succeed and
// the loop ends. With five allocations, k = 1 to 5 fail and k = 6 succeeds.
TEST_F(LaunchTest, EveryMemoryFailureFailsCleanly) {
  constexpr char kUrl[] = "http://srv/a.htm?AICC_SID=S1&AICC_URL=srv/cgi";
  host_.SetLaunchUrl(kUrl);
  for (int k = 1;; ++k) {
    // Values held from an earlier pass would not be looked up again, so their allocations would go
    // untested.
    ResetSessionState();
    SessionForTests().current_script_object = host_.script_instance();
    alloc_test::Reset();
    alloc_test::FailAllocation(k);
    const bool ok = ReadLaunchParameters();
    const int64_t made = alloc_test::AllocationCount();
    alloc_test::Reset();
    if (made < k) {
      EXPECT_TRUE(ok);
      break;
    }
    EXPECT_FALSE(ok) << "allocation " << k;
  }
}

}  // namespace
}  // namespace qv
