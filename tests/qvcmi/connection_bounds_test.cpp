#include "qvcmi/connection_bounds.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>
#include <vector>

namespace qv::cmi {
namespace {

using std::chrono::milliseconds;
using State = EvictionCandidate::State;

const Clock::time_point kStart{};

EvictionCandidate Idle(uint64_t id, int waiting_since_ms) {
  return {id, State::kIdle, kStart + milliseconds(waiting_since_ms), 0};
}
EvictionCandidate Fresh(uint64_t id, int waiting_since_ms) {
  return {id, State::kFresh, kStart + milliseconds(waiting_since_ms), 0};
}
EvictionCandidate Reading(uint64_t id, double rate) { return {id, State::kReading, kStart, rate}; }
EvictionCandidate Held(uint64_t id) { return {id, State::kHeld, kStart, 0}; }

struct EvictionCase {
  const char* name;
  std::vector<EvictionCandidate> candidates;
  bool newcomer_sent;
  std::optional<uint64_t> evicted;
};

const EvictionCase kEvictions[] = {
    {"idle_before_a_slow_reader", {Reading(1, 1), Idle(2, 50), Reading(3, 2)}, true, 2},
    {"idle_before_a_fresh_one", {Fresh(1, 10), Idle(2, 50)}, false, 2},
    {"longest_idle", {Idle(1, 30), Idle(2, 10), Idle(3, 20)}, false, 2},
    {"slowest_reader", {Reading(1, 500), Reading(2, 3), Reading(3, 90)}, true, 2},
    // A silent newcomer does not cut off a request half sent while a fresh one is there;
    // one that has sent does not cut off a fresh one while a slow reader is there.
    {"silent_newcomer_takes_a_fresh_one", {Reading(1, 17), Fresh(2, 20), Fresh(3, 10)}, false, 3},
    {"sending_newcomer_takes_a_slow_reader", {Fresh(1, 10), Reading(2, 70)}, true, 2},
    {"silent_newcomer_takes_a_slow_reader_last", {Reading(1, 17), Held(2)}, false, 1},
    {"sending_newcomer_takes_a_fresh_one_last", {Fresh(1, 10), Reading(2, 5000)}, true, 1},
    {"no_reader_below_the_minimum", {Reading(1, 1000), Reading(2, 5000)}, true, std::nullopt},
    {"never_a_held_one", {Held(1), Held(2)}, false, std::nullopt},
    {"none", {}, true, std::nullopt},
};

class PickEvictionTest : public testing::TestWithParam<EvictionCase> {};

TEST_P(PickEvictionTest, PicksTheOneThatGivesWay) {
  EXPECT_EQ(PickEviction(GetParam().candidates, 1000, GetParam().newcomer_sent),
            GetParam().evicted);
}

INSTANTIATE_TEST_SUITE_P(All, PickEvictionTest, testing::ValuesIn(kEvictions),
                         [](const auto& info) { return std::string(info.param.name); });

// A body is judged window by window: a fast start does not pay for a trickle later.
TEST(ReadRateTest, EachWindowMustBringTheMinimum) {
  ReadRate rate;
  rate.Start(kStart);
  rate.Add(1 << 20);
  const milliseconds window(2000);
  EXPECT_FALSE(rate.WindowTooSlow(kStart + milliseconds(1999), window, 1024));
  EXPECT_FALSE(rate.WindowTooSlow(kStart + milliseconds(2000), window, 1024));
  rate.Add(2047);
  EXPECT_TRUE(rate.WindowTooSlow(kStart + milliseconds(4000), window, 1024));
  rate.Add(2048);
  EXPECT_FALSE(rate.WindowTooSlow(kStart + milliseconds(6000), window, 1024));
}

TEST(ReadRateTest, PerSecondOfTheWindow) {
  ReadRate rate;
  rate.Start(kStart);
  rate.Add(300);
  EXPECT_DOUBLE_EQ(rate.PerSecond(kStart + milliseconds(3000)), 100);
  // A window shorter than a second counts as one second: a connection that has just
  // begun does not look fast.
  EXPECT_DOUBLE_EQ(rate.PerSecond(kStart + milliseconds(10)), 300);
}

// `prefix` followed by the number `n`.
std::string Numbered(const char* prefix, size_t n) {
  std::string out = prefix;
  out += std::to_string(n);
  return out;
}

sockaddr_storage Peer(const char* text) {
  sockaddr_storage peer{};
  if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr) == 1) {
    peer.ss_family = AF_INET;
  } else {
    EXPECT_EQ(inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr), 1);
    peer.ss_family = AF_INET6;
  }
  return peer;
}

struct KeyCase {
  const char* name;
  const char* address;
  const char* key;
};

const KeyCase kKeys[] = {
    {"ipv4", "192.0.2.7", "192.0.2.7"},
    {"ipv6_host", "2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
    {"ipv6_same_64", "2001:db8:1:2::1", "2001:db8:1:2::/64"},
    {"ipv6_next_64", "2001:db8:1:3::1", "2001:db8:1:3::/64"},
    {"ipv6_loopback", "::1", "::/64"},
    {"ipv4_mapped", "::ffff:192.0.2.7", "192.0.2.7"},
};

class ClientKeyTest : public testing::TestWithParam<KeyCase> {};

// One host of IPv6 has a whole /64: the bounds per address see it as one.
TEST_P(ClientKeyTest, CountsIpv6ByItsSlash64) {
  EXPECT_EQ(ClientKey(Peer(GetParam().address)), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(All, ClientKeyTest, testing::ValuesIn(kKeys),
                         [](const auto& info) { return std::string(info.param.name); });

SignOnThrottle::Settings FewFree() {
  SignOnThrottle::Settings settings;
  settings.free_per_address = 2;
  return settings;
}

// Each failure of an id doubles the wait before the next sign-on of it, up to the
// ceiling; a success ends it.
TEST(SignOnThrottleTest, FailuresOfAnIdWaitLongerUntilASuccess) {
  SignOnThrottle throttle(FewFree());
  const Clock::time_point now = kStart + std::chrono::hours(1);
  EXPECT_EQ(throttle.NotBefore("s1", "a", now), now);
  EXPECT_EQ(throttle.Failed("s1", "a", now), now + milliseconds(250));
  EXPECT_EQ(throttle.Failed("S1", "b", now), now + milliseconds(500));
  EXPECT_EQ(throttle.NotBefore("s1", "c", now), now + milliseconds(500));
  EXPECT_EQ(throttle.NotBefore("s2", "c", now), now);
  for (int i = 0; i < 20; ++i) throttle.Failed("s1", Numbered("c", i), now);
  EXPECT_EQ(throttle.NotBefore("s1", "z", now), now + milliseconds(30000));
  throttle.Succeeded("s1", "z");
  EXPECT_EQ(throttle.NotBefore("s1", "z", now), now);
}

// An address is slowed only past its free failures (a class behind one address
// mistypes), and whether the ids exist plays no part: they are counted as given.
TEST(SignOnThrottleTest, AnAddressPastItsFreeFailuresWaits) {
  SignOnThrottle throttle(FewFree());
  const Clock::time_point now = kStart + std::chrono::hours(1);
  throttle.Failed("a1", "school", now);
  throttle.Failed("a2", "school", now);
  EXPECT_EQ(throttle.NotBefore("a3", "school", now), now);
  EXPECT_EQ(throttle.Failed("a3", "school", now), now + milliseconds(250));
  EXPECT_EQ(throttle.NotBefore("a4", "school", now), now + milliseconds(250));
  EXPECT_EQ(throttle.NotBefore("a4", "elsewhere", now), now);
  throttle.Succeeded("a4", "school");
  EXPECT_EQ(throttle.NotBefore("a5", "school", now), now);
}

// What has not failed for a while is forgotten, and the table holds so many entries.
TEST(SignOnThrottleTest, ForgetsOldFailures) {
  SignOnThrottle::Settings settings = FewFree();
  settings.max_entries = 3;
  SignOnThrottle throttle(settings);
  const Clock::time_point now = kStart + std::chrono::hours(1);
  throttle.Failed("s1", "a", now);
  throttle.Failed("s1", "a", now);
  const auto later = now + std::chrono::minutes(16);
  EXPECT_EQ(throttle.NotBefore("s1", "a", later), later);
  EXPECT_EQ(throttle.Failed("s1", "a", later), later + milliseconds(250));
  for (int i = 0; i < 10; ++i) throttle.Failed(Numbered("x", i), "b", later + milliseconds(1));
  EXPECT_EQ(throttle.NotBefore("s1", "q", later), later);
}

}  // namespace
}  // namespace qv::cmi
