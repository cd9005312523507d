#include "qvcmi/connection_bounds.h"

#include <algorithm>

namespace qv::cmi {

double ReadRate::PerSecond(Clock::time_point now) const {
  const auto elapsed = std::chrono::duration<double>(now - start_).count();
  return static_cast<double>(bytes_) / std::max(elapsed, 0.001);
}

bool ReadRate::WindowTooSlow(Clock::time_point now, std::chrono::milliseconds window,
                             double min_rate) {
  if (now < start_ + window) return false;
  const bool slow = PerSecond(now) < min_rate;
  Start(now);
  return slow;
}

std::optional<uint64_t> PickEviction(const std::vector<EvictionCandidate>& candidates,
                                     double min_rate) {
  const EvictionCandidate* idle = nullptr;
  const EvictionCandidate* slow = nullptr;
  for (const EvictionCandidate& candidate : candidates) {
    switch (candidate.state) {
      case EvictionCandidate::State::kHeld:
        break;
      case EvictionCandidate::State::kIdle:
        if (idle == nullptr || candidate.waiting_since < idle->waiting_since) idle = &candidate;
        break;
      case EvictionCandidate::State::kReading:
        if (candidate.rate < min_rate && (slow == nullptr || candidate.rate < slow->rate)) {
          slow = &candidate;
        }
        break;
    }
  }
  if (idle != nullptr) return idle->id;
  if (slow != nullptr) return slow->id;
  return std::nullopt;
}

}  // namespace qv::cmi
