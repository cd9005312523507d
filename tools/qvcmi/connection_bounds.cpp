#include "qvcmi/connection_bounds.h"

#include <algorithm>

namespace qv::cmi {
namespace {

// A window counts as at least this long: a connection that sent its first bytes a
// moment ago has shown no rate yet, and must not look faster than one that has sent
// the same bytes over a second.
constexpr double kShortestWindowSeconds = 1.0;

}  // namespace

double ReadRate::PerSecond(Clock::time_point now) const {
  const auto elapsed = std::chrono::duration<double>(now - start_).count();
  return static_cast<double>(bytes_) / std::max(elapsed, kShortestWindowSeconds);
}

bool ReadRate::WindowTooSlow(Clock::time_point now, std::chrono::milliseconds window,
                             double min_rate) {
  if (now < start_ + window) return false;
  const bool slow = PerSecond(now) < min_rate;
  Start(now);
  return slow;
}

std::optional<uint64_t> PickEviction(const std::vector<EvictionCandidate>& candidates,
                                     double min_rate, bool newcomer_sent) {
  const EvictionCandidate* idle = nullptr;
  const EvictionCandidate* fresh = nullptr;
  const EvictionCandidate* slow = nullptr;
  for (const EvictionCandidate& candidate : candidates) {
    switch (candidate.state) {
      case EvictionCandidate::State::kHeld:
        break;
      case EvictionCandidate::State::kIdle:
        if (idle == nullptr || candidate.waiting_since < idle->waiting_since) idle = &candidate;
        break;
      case EvictionCandidate::State::kFresh:
        if (fresh == nullptr || candidate.waiting_since < fresh->waiting_since) fresh = &candidate;
        break;
      case EvictionCandidate::State::kReading:
        if (candidate.rate < min_rate && (slow == nullptr || candidate.rate < slow->rate)) {
          slow = &candidate;
        }
        break;
    }
  }
  for (const EvictionCandidate* pick :
       {idle, newcomer_sent ? slow : fresh, newcomer_sent ? fresh : slow}) {
    if (pick != nullptr) return pick->id;
  }
  return std::nullopt;
}

}  // namespace qv::cmi
