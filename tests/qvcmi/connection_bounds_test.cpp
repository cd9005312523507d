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
EvictionCandidate Reading(uint64_t id, double rate) { return {id, State::kReading, kStart, rate}; }
EvictionCandidate Held(uint64_t id) { return {id, State::kHeld, kStart, 0}; }

struct EvictionCase {
  const char* name;
  std::vector<EvictionCandidate> candidates;
  std::optional<uint64_t> evicted;
};

const EvictionCase kEvictions[] = {
    {"idle_before_a_slow_reader", {Reading(1, 1), Idle(2, 50), Reading(3, 2)}, 2},
    {"longest_idle", {Idle(1, 30), Idle(2, 10), Idle(3, 20)}, 2},
    {"slowest_reader", {Reading(1, 500), Reading(2, 3), Reading(3, 90)}, 2},
    {"no_reader_at_the_minimum", {Reading(1, 1000), Reading(2, 5000)}, std::nullopt},
    {"never_a_held_one", {Held(1), Held(2)}, std::nullopt},
    {"held_ones_skipped", {Held(1), Reading(2, 10), Held(3)}, 2},
    {"none", {}, std::nullopt},
};

class PickEvictionTest : public testing::TestWithParam<EvictionCase> {};

TEST_P(PickEvictionTest, PicksTheOneThatGivesWay) {
  EXPECT_EQ(PickEviction(GetParam().candidates, 1000), GetParam().evicted);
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
  EXPECT_DOUBLE_EQ(rate.PerSecond(kStart), 300000);  // a window begun now counts as 1 ms
}

}  // namespace
}  // namespace qv::cmi
