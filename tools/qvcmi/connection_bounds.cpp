/*
 * Does the arithmetic and bookkeeping behind the connection limits: read rates, the choice of a
 * connection to drop, bytes of replies still held, and waits after failed sign-ons. Nothing here
 * reads a clock, sleeps or closes a connection; callers pass in the time and act on the rates, ids
 * and time points returned. ReplyBudget and SignOnThrottle each guard their maps with one mutex,
 * and FitsLocked, Count and Forget expect it to be held already. A successful Charge is undone by
 * a Release of the same address and byte count. Failed builds up the waits that NotBefore reads,
 * and Succeeded erases them.
 */
#include "qvcmi/connection_bounds.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "qvcmi/form.h"

namespace qv::cmi {
namespace {

// A window counts as at least this long: a connection that sent its first bytes a
// moment ago has shown no rate yet, and must not look faster than one that has sent
// the same bytes over a second.
constexpr double kShortestWindowSeconds = 1.0;

}  // namespace

double ReadRate::PerSecond(Clock::time_point now) const {
  const auto elapsed = std::chrono::duration<double>(now - start_).count();
  // 500 bytes after 0.1 s give 500 a second, not 5000; after 2 s they give 250. The floor also
  // keeps the divisor above zero when now equals start_.
  return static_cast<double>(bytes_) / std::max(elapsed, kShortestWindowSeconds);
}

bool ReadRate::WindowTooSlow(Clock::time_point now, std::chrono::milliseconds window,
                             double min_rate) {
  if (now < start_ + window) return false;
  // Must come before Start, which zeroes the byte count. A late check divides by the time really
  // elapsed, not by the nominal window.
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
        // A rate equal to min_rate is fast enough, so such a connection is not taken.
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

std::string ClientKey(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = "";
  if (peer.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
    return text;
  }
  // Peers of other families share the empty key, and so one bound.
  if (peer.ss_family != AF_INET6) return std::string();
  in6_addr address = reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
  // Tested before the masking below, which would wipe the IPv4 address out of bytes 12 to 15.
  if (IN6_IS_ADDR_V4MAPPED(&address)) {
    in_addr v4{};
    std::memcpy(&v4, &address.s6_addr[12], sizeof v4);
    inet_ntop(AF_INET, &v4, text, sizeof text);
    return text;
  }
  std::memset(&address.s6_addr[8], 0, 8);
  inet_ntop(AF_INET6, &address, text, sizeof text);
  return std::string(text) + "/64";
}

bool ReplyBudget::FitsLocked(const std::string& address, size_t bytes) const {
  auto found = by_address_.find(address);
  const size_t of_address = found == by_address_.end() ? 0 : found->second;
  // With nothing held, a reply of 150 fits a total of 100, or it could never be sent; after that
  // even one more byte is refused until a release. The same holds within each address.
  return (held_ == 0 || held_ + bytes <= total_) &&
         (of_address == 0 || of_address + bytes <= per_address_);
}

bool ReplyBudget::HasRoom(const std::string& address, size_t bytes) const {
  std::lock_guard lock(mutex_);
  return FitsLocked(address, bytes);
}

bool ReplyBudget::Charge(const std::string& address, size_t bytes) {
  // Check and charge share one lock, so two threads cannot both take the last room; an earlier
  // HasRoom reserves nothing.
  std::lock_guard lock(mutex_);
  if (!FitsLocked(address, bytes)) return false;
  held_ += bytes;
  by_address_[address] += bytes;
  return true;
}

void ReplyBudget::Release(const std::string& address, size_t bytes) {
  std::lock_guard lock(mutex_);
  // Clamped because the counts are unsigned and would wrap below zero.
  held_ -= std::min(held_, bytes);
  auto found = by_address_.find(address);
  if (found == by_address_.end()) return;
  found->second -= std::min(found->second, bytes);
  // Entries at zero are dropped so that the map holds only addresses with replies outstanding.
  if (found->second == 0) by_address_.erase(found);
}

std::chrono::milliseconds SignOnThrottle::DelayAfter(int failures) const {
  if (failures <= 0) return std::chrono::milliseconds(0);
  auto delay = settings_.first_delay;
  // With the default settings, 3 failures give 250, 500, then 1000 ms; the 8th reaches 32000 and
  // is cut to 30000. Stopping at the ceiling keeps a large count from overflowing the delay.
  for (int i = 1; i < failures && delay < settings_.max_delay; ++i) delay *= 2;
  return std::min(delay, settings_.max_delay);
}

// Finds or makes the entry for a key; raising its count is left to Failed. Stale entries are swept
// only when a new key arrives, and the oldest is evicted only if the table is still full after
// that.
SignOnThrottle::Entry& SignOnThrottle::Count(Table& table, std::string_view key,
                                             Clock::time_point now) {
  auto found = table.find(key);
  if (found == table.end()) {
    Forget(table, now);
    if (table.size() >= settings_.max_entries) {
      auto oldest = std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
        return a.second.last < b.second.last;
      });
      table.erase(oldest);
    }
    found = table.emplace(std::string(key), Entry{}).first;
  }
  return found->second;
}

void SignOnThrottle::Forget(Table& table, Clock::time_point now) {
  for (auto it = table.begin(); it != table.end();) {
    it = now - it->second.last > settings_.forget_after ? table.erase(it) : std::next(it);
  }
}

Clock::time_point SignOnThrottle::NotBefore(std::string_view id, const std::string& address,
                                            Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const std::string key = AsciiLower(id);
  // Starting from now means that a wait already over never yields an earlier time. Lookups add no
  // entries.
  Clock::time_point until = now;
  for (auto [table, name] : {std::pair{&ids_, std::string_view(key)},
                             std::pair{&addresses_, std::string_view(address)}}) {
    auto found = table->find(name);
    if (found != table->end() && now - found->second.last <= settings_.forget_after) {
      until = std::max(until, found->second.until);
    }
  }
  return until;
}

Clock::time_point SignOnThrottle::Failed(std::string_view id, const std::string& address,
                                         Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Entry& by_id = Count(ids_, AsciiLower(id), now);
  Entry& by_address = Count(addresses_, address, now);
  for (Entry* entry : {&by_id, &by_address}) {
    // A known key skips the sweep in Count, so a stale entry can still turn up here and has to
    // start over.
    if (now - entry->last > settings_.forget_after) entry->failures = 0;
    ++entry->failures;
    entry->last = now;
  }
  by_id.until = now + DelayAfter(by_id.failures);
  // With 10 free failures, the 10th gives DelayAfter(0), no wait, and the 11th gives
  // DelayAfter(1), 250 ms.
  by_address.until = now + DelayAfter(by_address.failures - settings_.free_per_address);
  return std::max(by_id.until, by_address.until);
}

void SignOnThrottle::Succeeded(std::string_view id, const std::string& address) {
  std::lock_guard lock(mutex_);
  if (auto found = ids_.find(AsciiLower(id)); found != ids_.end()) ids_.erase(found);
  if (auto found = addresses_.find(address); found != addresses_.end()) addresses_.erase(found);
}

}  // namespace qv::cmi
