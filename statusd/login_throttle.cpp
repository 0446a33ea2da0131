/*
 * Keeps a count of wrong passwords and a time of the next permitted try for each address. WaitLeft
 * only reads that time, Failed moves it on and Succeeded drops the entry. The caller supplies the
 * clock reading, and Failed counts a try even while a wait is running.
 */
#include "login_throttle.h"

#include <algorithm>

std::chrono::seconds TLoginThrottle::WaitLeft(uint32_t address, TClock::time_point now) const {
  auto found = Entries_.find(address);
  if (found == Entries_.end() || found->second.NotBefore <= now) return std::chrono::seconds(0);
  // Rounded up, so that a client that waits the time it was told is never refused again.
  return std::chrono::ceil<std::chrono::seconds>(found->second.NotBefore - now);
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
    // The fifth failure gives 1 s and the seventh 4 s. The limit of 16 keeps the shift in range
    // however high the count goes; kMaxWait cuts in from 512 s.
    const int doublings = std::min(entry.Failures - kFreeTries, 16);
    wait = std::min<std::chrono::seconds>(std::chrono::seconds(int64_t{1} << doublings), kMaxWait);
  }
  entry.NotBefore = now + wait;
  return wait;
}

void TLoginThrottle::Succeeded(uint32_t address) { Entries_.erase(address); }
