// The bounds that keep one client from holding qvcmi's connections: how fast a request
// must come in, and which connection gives way when a new one finds no room.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

// The key of the bounds per client address: an IPv4 address as its text; an IPv6
// address as its /64 ("2001:db8:1:2::/64"), since one host is given a whole /64; an
// IPv4 address mapped into IPv6 as the IPv4 address.
std::string ClientKey(const sockaddr_storage& peer);

// The bytes of replies made and not yet taken by their clients, in all and by client
// address: a reply is charged until it is sent, and one that does not fit (unless it is
// the only one held, in all or for its address) is not made. Safe to use from several
// threads.
class ReplyBudget {
 public:
  ReplyBudget(size_t total, size_t per_address) : total_(total), per_address_(per_address) {}
  void SetBounds(size_t total, size_t per_address) {
    std::lock_guard lock(mutex_);
    total_ = total;
    per_address_ = per_address;
  }
  // Whether a reply of `bytes` for `address` fits now.
  bool HasRoom(const std::string& address, size_t bytes) const;
  // Charges it when it fits.
  bool Charge(const std::string& address, size_t bytes);
  void Release(const std::string& address, size_t bytes);

 private:
  bool FitsLocked(const std::string& address, size_t bytes) const;
  size_t total_;
  size_t per_address_;
  mutable std::mutex mutex_;
  size_t held_ = 0;
  std::map<std::string, size_t, std::less<>> by_address_;
};

// Failed sign-ons slowed down, per student id and per client address: each failure
// makes the next sign-on of that id, and (past a few failures, as a class behind one
// address mistypes now and then) of that address, wait longer, up to a ceiling; a
// success ends the wait of both. The id counts as given (in lower case), whether a
// student has it or not, so the waits tell nothing of which ids exist. Safe to use
// from several threads; it forgets what has not failed for a while, and holds at most
// so many ids and addresses (the oldest go first).
class SignOnThrottle {
 public:
  struct Settings {
    std::chrono::milliseconds first_delay{250};  // after the first counted failure
    std::chrono::milliseconds max_delay{30000};  // it doubles with each one up to this
    int free_per_address = 10;                   // failures of an address not counted
    std::chrono::milliseconds forget_after{std::chrono::minutes(15)};
    size_t max_entries = 10000;  // of ids, and of addresses
  };
  SignOnThrottle() = default;
  explicit SignOnThrottle(Settings settings) : settings_(settings) {}

  // When a sign-on as `id` from `address` may be tried: at `now` or earlier, at once.
  Clock::time_point NotBefore(std::string_view id, const std::string& address,
                              Clock::time_point now);
  // A failed sign-on: when its reply may go out, and the next sign-on of the id or
  // address be tried.
  Clock::time_point Failed(std::string_view id, const std::string& address, Clock::time_point now);
  void Succeeded(std::string_view id, const std::string& address);

  // The wait after `failures` counted failures.
  std::chrono::milliseconds DelayAfter(int failures) const;

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point last;
    Clock::time_point until;
  };
  using Table = std::map<std::string, Entry, std::less<>>;
  Entry& Count(Table& table, std::string_view key, Clock::time_point now);
  void Forget(Table& table, Clock::time_point now);

  Settings settings_;
  std::mutex mutex_;
  Table ids_;
  Table addresses_;
};

}  // namespace qv::cmi
