// The bounds that keep one client from holding qvcmi's connections: how fast a request
// must come in, and which connection gives way when a new one finds no room.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace qv::cmi {

using Clock = std::chrono::steady_clock;

// Bytes read from one connection in the current window of time.
class ReadRate {
 public:
  void Start(Clock::time_point now) {
    start_ = now;
    bytes_ = 0;
  }
  void Add(uint64_t bytes) { bytes_ += bytes; }
  // Bytes a second so far in this window (a window shorter than a second counts as
  // one second long).
  double PerSecond(Clock::time_point now) const;
  // When the window has run its length: whether it brought fewer than `min_rate`
  // bytes a second; the next window then begins. Before that: false.
  bool WindowTooSlow(Clock::time_point now, std::chrono::milliseconds window, double min_rate);
  Clock::time_point window_end(std::chrono::milliseconds window) const { return start_ + window; }

 private:
  Clock::time_point start_;
  uint64_t bytes_ = 0;
};

// A connection as the choice of the one that gives way sees it.
struct EvictionCandidate {
  enum class State {
    kHeld,     // answered, being answered, or waiting for the large-body slot: never taken
    kIdle,     // waiting for a request, or closing
    kFresh,    // accepted a moment ago, nothing sent yet: its request may be on its way
    kReading,  // sending a request head or body
  };
  uint64_t id = 0;
  State state = State::kHeld;
  Clock::time_point waiting_since;  // for kIdle and kFresh
  double rate = 0;                  // for kReading: ReadRate::PerSecond
};

// The connection that makes room for a new one: the idle one that has waited longest;
// then, for a new connection that has sent its request (`newcomer_sent`), the slowest
// of those sending a request below `min_rate` bytes a second, then the oldest fresh one;
// for a new connection that has sent nothing yet, the other way round (so that a crowd
// of silent connections does not cut off a request half sent, and a crowd that sends
// does not cut off a client whose request is on its way). None: the new one is refused.
std::optional<uint64_t> PickEviction(const std::vector<EvictionCandidate>& candidates,
                                     double min_rate, bool newcomer_sent);

}  // namespace qv::cmi
