// Sessions that nobody ends: one that no request has used for longer than the idle
// limit is closed, whatever command comes with its id; one in use stays open. The
// limit is a setting of the database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "qvcmi/store.h"
#include "qvcmi_fixture.h"

namespace qv::cmi {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

constexpr char kInvalidSession[] = "error=3\r\nerror_text=Invalid session id\r\nversion=2.0\r\n";

class SessionIdleTest : public CmiTest {
 protected:
  void SetUp() override {
    CmiTest::SetUp();
    AddStudent("s1", "Ann Lee");
    AddLesson("L1", "C101");
  }

  // Moves the last use of a session `seconds` into the past.
  void Age(const std::string& sid, int64_t seconds) {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &handle), SQLITE_OK);
    const std::string sql = "UPDATE sessions SET last_active = last_active - " +
                            std::to_string(seconds) + " WHERE id = '" + sid + "'";
    EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_changes(handle), 1);
    sqlite3_close(handle);
  }

  int64_t Limit() {
    std::string error;
    std::unique_ptr<Store> store = Store::Open(db_, Store::OpenMode::kExisting, &error);
    return store == nullptr ? -1 : store->session_idle_seconds();
  }
};

struct IdleCommand {
  const char* name;
  std::string body;  // after "session_id=SID&"
};
const IdleCommand kIdleCommands[] = {
    {"get_param", "command=GetParam&version=2.0"},
    {"put_param", "command=PutParam&version=2.0&aicc_data=%5BCore%5D%0D%0AScore%3D7"},
    {"put_interactions",
     "command=PutInteractions&version=2.0&aicc_data=%22Interaction_ID%22%0D%0A"
     "%22Q1%22"},
    {"log_off", "command=LogOff&version=2.0"},
    {"exit_au", "command=ExitAU&version=2.0"},
};
class IdleSessionTest : public SessionIdleTest, public testing::WithParamInterface<IdleCommand> {};

TEST_P(IdleSessionTest, IsRefusedPastTheLimitAndStoresNothing) {
  const std::string sid = Launch("s1", "L1");
  Age(sid, kDefaultSessionIdleSeconds + 1);
  EXPECT_EQ(Post(GetParam().body + "&session_id=" + sid), kInvalidSession);
  CmiRecord record = Record("s1", "L1");
  EXPECT_EQ(record.score, std::nullopt);
  EXPECT_TRUE(record.interactions.empty());
  // A launch that expired before any request used it is no attempt.
  EXPECT_TRUE(record.attempts.empty());
}

TEST_P(IdleSessionTest, IsServedUpToTheLimit) {
  const std::string sid = Launch("s1", "L1");
  // A few seconds short of the limit, so that the test's own time does not matter.
  Age(sid, kDefaultSessionIdleSeconds - 5);
  EXPECT_THAT(Post(GetParam().body + "&session_id=" + sid), StartsWith(kOk));
}
INSTANTIATE_TEST_SUITE_P(All, IdleSessionTest, testing::ValuesIn(kIdleCommands),
                         [](const auto& info) { return std::string(info.param.name); });

// Every command that a session serves counts as use, a GetParam that only reads too.
TEST_F(SessionIdleTest, EachRequestRestartsTheIdleTime) {
  const std::string sid = Launch("s1", "L1");
  for (const char* command : {"GetParam", "PutParam", "PutInteractions"}) {
    SCOPED_TRACE(command);
    Age(sid, kDefaultSessionIdleSeconds - 5);
    std::string body = std::string("command=") + command + "&session_id=" + sid;
    if (std::string(command) == "PutParam") body += "&aicc_data=%5BCore%5D%0D%0AScore%3D7";
    if (std::string(command) == "PutInteractions") {
      body += "&aicc_data=%22Interaction_ID%22%0D%0A%22Q1%22";
    }
    ASSERT_THAT(Post(body), StartsWith(kOk));
    // Had the request not counted, the session would now be past the limit.
    Age(sid, 10);
    EXPECT_THAT(SendGetParam(sid), StartsWith(kOk));
  }
}

TEST_F(SessionIdleTest, LimitComesFromTheDatabase) {
  EXPECT_EQ(Limit(), kDefaultSessionIdleSeconds);
  ASSERT_EQ(store_->SetSetting(kSessionIdleSetting, "60"), StoreStatus::kOk);
  EXPECT_EQ(Limit(), 60);
  const std::string sid = Launch("s1", "L1");
  Age(sid, 61);
  EXPECT_EQ(SendGetParam(sid), kInvalidSession);
  // A value that is not a number of seconds leaves the default.
  for (const char* bad : {"0", "-5", "1h", "", "99999999999"}) {
    ASSERT_EQ(store_->SetSetting(kSessionIdleSetting, bad), StoreStatus::kOk);
    EXPECT_EQ(Limit(), kDefaultSessionIdleSeconds) << bad;
  }
}

// Opening a session closes for good every session past the limit, so that the
// database does not fill with open sessions that nobody ended.
TEST_F(SessionIdleTest, OpeningASessionClosesTheExpiredOnes) {
  AddStudent("s2", "Bo Ek");
  const std::string old_one = Launch("s1", "L1");
  const std::string recent = Launch("s2", "L1");
  Age(old_one, kDefaultSessionIdleSeconds + 1);
  Launch("s2", "L1");
  // Back within the limit, the closed session stays closed.
  Age(old_one, -(kDefaultSessionIdleSeconds + 100));
  EXPECT_EQ(SendGetParam(old_one), kInvalidSession);
  EXPECT_THAT(SendGetParam(recent), StartsWith(kOk));
  std::vector<OpenSessionInfo> open;
  ASSERT_EQ(store_->FindOpenSessions("s2", "L1", &open), StoreStatus::kOk);
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].attempt, 1);
  EXPECT_EQ(open[1].attempt, 2);
  ASSERT_EQ(store_->FindOpenSessions("s1", "L1", &open), StoreStatus::kOk);
  EXPECT_TRUE(open.empty());
}

TEST_F(SessionIdleTest, OpenSessionsAreListedWithTheirIdleTime) {
  const std::string first = Launch("s1", "L1");
  const std::string second = Launch("s1", "L1");
  const std::string third = Launch("s1", "L1");
  ASSERT_THAT(Post("command=LogOff&session_id=" + second), StartsWith(kOk));
  Age(first, 120);
  std::vector<OpenSessionInfo> open;
  ASSERT_EQ(store_->FindOpenSessions("s1", "L1", &open), StoreStatus::kOk);
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].attempt, 1);
  EXPECT_GE(open[0].idle_seconds, 120);
  EXPECT_EQ(open[1].attempt, 3);
  EXPECT_LT(open[1].idle_seconds, 120);
}

}  // namespace
}  // namespace qv::cmi
