// The tables of the session's mode: deciding the mode picks the store backend, the
// session operations and the sender together, and ending the session puts all three
// back to Lan's.
#include "store/session_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/cmi_store.h"
#include "store/session_state.h"

namespace qv {
namespace {

struct ModeCase {
  const char* name;
  std::vector<SessionMode> decisions;  // the modes decided, in order
  bool end_session;                    // then the session ends
  const char* want;                    // the name of each of the three tables
};

const ModeCase kModes[] = {
    {"at_load", {}, false, "LAN"},
    {"lan", {SessionMode::kLan}, false, "LAN"},
    {"web", {SessionMode::kWeb}, false, "Web"},
    {"web_then_end", {SessionMode::kWeb}, true, "LAN"},
    {"lan_after_web", {SessionMode::kWeb, SessionMode::kLan}, false, "LAN"},
    {"web_after_end", {SessionMode::kWeb, SessionMode::kLan, SessionMode::kWeb}, false, "Web"},
};

class SessionOpsTest : public testing::TestWithParam<ModeCase> {
 protected:
  void SetUp() override { ResetSessionState(); }
  void TearDown() override { ResetSessionState(); }
};

TEST_P(SessionOpsTest, TheModePicksAllThreeTables) {
  const ModeCase& c = GetParam();
  for (SessionMode mode : c.decisions) SetSessionMode(mode);
  if (c.end_session) EndSession(SessionEnd::kEverything);
  EXPECT_STREQ(ActiveStore().name, c.want);
  EXPECT_STREQ(ActiveSessionOps().name, c.want);
  EXPECT_STREQ(ActiveSessionSender().name, c.want);
}

INSTANTIATE_TEST_SUITE_P(All, SessionOpsTest, testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv
