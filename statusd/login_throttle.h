#pragma once

#include <chrono>
#include <cstdint>
#include <map>

/// Wrong passwords per client address. The first kFreeTries wrong passwords cost nothing; after
/// that every further try must wait, one second after the fifth and twice as long after each
/// wrong one since, up to kMaxWait. A right password clears the address's count. The table is
/// bounded: when it is full, the address whose last try is the oldest is dropped.
class TLoginThrottle {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr int kFreeTries = 5;
  static constexpr std::chrono::seconds kMaxWait{300};
  static constexpr size_t kMaxAddresses = 256;

  /// How long address must still wait before its password is checked; zero when it may try.
  std::chrono::seconds WaitLeft(uint32_t address, TClock::time_point now) const;

  /// Books a wrong password; returns the wait that now stands before the next try.
  std::chrono::seconds Failed(uint32_t address, TClock::time_point now);

  void Succeeded(uint32_t address);

 private:
  struct TEntry {
    int Failures = 0;
    TClock::time_point Last;
    TClock::time_point NotBefore;
  };
  std::map<uint32_t, TEntry> Entries_;
};
