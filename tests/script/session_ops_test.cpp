// The session's mode: deciding the mode picks the store backend, the session operations,
// the sender and the closing message's end together, and ending the session puts all of
// them back to Lan's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/session.h"
#include "store/cmi_store.h"
#include "store/mode.h"
#include "store/session_state.h"
#include "web/hacp.h"
#include "web/post_bridge.h"

namespace qv {
namespace {

struct ModeCase {
  const char* name;
  std::vector<const Mode*> decisions;  // the modes decided, in order
  bool end_session;                    // then the session ends
  const char* want;                    // the name of the mode and of each of its parts
};

const ModeCase kModes[] = {
    {"at_load", {}, false, "LAN"},
    {"lan", {&kLanMode}, false, "LAN"},
    {"web", {&kWebMode}, false, "Web"},
    {"web_then_end", {&kWebMode}, true, "LAN"},
    {"lan_after_web", {&kWebMode, &kLanMode}, false, "LAN"},
    {"web_after_end", {&kWebMode, &kLanMode, &kWebMode}, false, "Web"},
};

class SessionOpsTest : public testing::TestWithParam<ModeCase> {
 protected:
  void SetUp() override { ResetSessionState(); }
  void TearDown() override { ResetSessionState(); }
};

TEST_P(SessionOpsTest, TheModePicksAllItsParts) {
  const ModeCase& c = GetParam();
  for (const Mode* mode : c.decisions) SetSessionMode(mode);
  if (c.end_session) EndSession(SessionEnd::kEverything);
  EXPECT_STREQ(ActiveMode().name, c.want);
  EXPECT_STREQ(ActiveStore().name, c.want);
  EXPECT_STREQ(ActiveMode().session->name, c.want);
  EXPECT_STREQ(ActiveMode().sender->name, c.want);
}

INSTANTIATE_TEST_SUITE_P(All, SessionOpsTest, testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

// Only Web mode's end sends what is left: the closing message in Lan mode ends the
// session without a send.
TEST(ModeEnd, OnlyWebEndsWithTheFinalSend) {
  EXPECT_EQ(kWebMode.end, &FinalSend);
  EXPECT_NE(kLanMode.end, &FinalSend);
  EXPECT_EQ(kLanMode.store, &kLanStore);
  EXPECT_EQ(kWebMode.sender, &kWebSender);
}

}  // namespace
}  // namespace qv
