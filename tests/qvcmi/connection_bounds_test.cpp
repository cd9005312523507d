#include "qvcmi/connection_bounds.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qv::cmi
