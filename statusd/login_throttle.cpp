/*
 * Password checks are held back by two limits, one kept per client address and one shared by all
 * addresses, and the longer wait stands. Admit books a check as a failure before its outcome is
 * known, and Succeeded takes that back. Nothing here locks, so callers must serialise calls on one
 * object.
 */
#include "login_throttle.h"

#include <algorithm>

namespace {

// Rounded up, so that a client that waits the time it was told is never refused again.
std::chrono::seconds Ceil(TLoginThrottle::TClock::duration left) {
  if (left <= TLoginThrottle::TClock::duration::zero()) return std::chrono::seconds(0);
  return std::chrono::ceil<std::chrono::seconds>(left);
}

constexpr auto kPageSpan = TLoginThrottle::kPageBurst * TLoginThrottle::kPageRefill;

}  // namespace

std::chrono::seconds TLoginThrottle::AddressWaitLeft(uint32_t address,
                                                     TClock::time_point now) const {
  auto found = Entries_.find(address);
  if (found == Entries_.end()) return std::chrono::seconds(0);
  return Ceil(found->second.NotBefore - now);
}

// Ten checks booked at once put PageFull_ 60 s ahead, so 60 - 60 + 6 leaves 6 s; after nine it is
// 54 s ahead and the wait is zero.
std::chrono::seconds TLoginThrottle::PageWaitLeft(TClock::time_point now) const {
  // Full again at PageFull_: one more check fits while that is at most a span minus one refill
  // away.
  return Ceil(PageFull_ - kPageSpan + kPageRefill - now);
}

std::chrono::seconds TLoginThrottle::WaitLeft(uint32_t address, TClock::time_point now) const {
  return std::max(AddressWaitLeft(address, now), PageWaitLeft(now));
}

std::chrono::seconds TLoginThrottle::Admit(uint32_t address, TClock::time_point now) {
  const std::chrono::seconds wait = WaitLeft(address, now);
  if (wait.count() > 0) return wait;
  // Starting from now at the earliest keeps idle time from earning more than kPageBurst checks.
  PageFull_ = std::max(PageFull_, now) + kPageRefill;
  Failed(address, now);
  return std::chrono::seconds(0);
}

std::chrono::seconds TLoginThrottle::Failed(uint32_t address, TClock::time_point now) {
  auto found = Entries_.find(address);
  if (found == Entries_.end()) {
    if (Entries_.size() >= kMaxAddresses) {
      auto oldest = std::min_element(Entries_.begin(), Entries_.end(), [](auto& a, auto& b) {
        return a.second.Last < b.second.Last;
      });
      Entries_.erase(oldest);
    }
    found = Entries_.emplace(address, TEntry{}).first;
  }
  TEntry& entry = found->second;
  ++entry.Failures;
  entry.Last = now;
  std::chrono::seconds wait(0);
  if (entry.Failures >= kFreeTries) {
    // The fifth failure gives 1 s, the sixth 2 s, and the fourteenth 512 s, cut to kMaxWait. The
    // limit of 16 keeps the shift in range however many failures add up.
    const int doublings = std::min(entry.Failures - kFreeTries, 16);
    wait = std::min<std::chrono::seconds>(std::chrono::seconds(int64_t{1} << doublings), kMaxWait);
  }
  entry.NotBefore = now + wait;
  return wait;
}

void TLoginThrottle::Succeeded(uint32_t address) {
  Entries_.erase(address);
  // This may land before now, which the max in Admit evens out.
  PageFull_ -= kPageRefill;
}
