#pragma once

#include <chrono>
#include <cstdint>
#include <map>

/// Wrong passwords, per client address and for the whole page.
///
/// Per address: the first kFreeTries wrong passwords cost nothing; after that every further try
/// must wait, one second after the fifth and twice as long after each wrong one since, up to
/// kMaxWait. A right password clears the address's count. The table is bounded: when it is full,
/// the address whose last try is the oldest is dropped.
///
/// For the page: the addresses share one budget of checks, so that an administration network of
/// many addresses gives no more guesses than one client. At most kPageBurst passwords are checked
/// at once, and one more every kPageRefill after that: in any span of time T no more than
/// kPageBurst + T / kPageRefill wrong passwords are checked, however many addresses try. A right
/// password gives its check back. Once an attack ends, the budget is full again within
/// kPageBurst * kPageRefill, and the administrator's first try is checked kPageRefill after it.
class TLoginThrottle {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr int kFreeTries = 5;
  static constexpr std::chrono::seconds kMaxWait{300};
  static constexpr size_t kMaxAddresses = 256;
  static constexpr int kPageBurst = 10;
  static constexpr std::chrono::seconds kPageRefill{6};

  /// Whether address's password may be checked now. Zero: it may, and the check is booked,
  /// against the page's budget and as a wrong password of the address (Succeeded takes it back),
  /// so that checks that run at the same time are all counted. Otherwise the wait that stands,
  /// and nothing is booked.
  std::chrono::seconds Admit(uint32_t address, TClock::time_point now);

  /// How long address must still wait before its password is checked, its own wait or the
  /// page's, whichever is longer; zero when it may try.
  std::chrono::seconds WaitLeft(uint32_t address, TClock::time_point now) const;

  /// How long any address must wait because the page's budget is spent; zero when it is not.
  std::chrono::seconds PageWaitLeft(TClock::time_point now) const;

  /// Books a wrong password of address (not against the page's budget); returns the address's
  /// wait that now stands before its next try.
  std::chrono::seconds Failed(uint32_t address, TClock::time_point now);

  /// A right password: clears the address's count and gives the page its check back.
  void Succeeded(uint32_t address);

 private:
  struct TEntry {
    int Failures = 0;
    TClock::time_point Last;
    TClock::time_point NotBefore;
  };
  std::chrono::seconds AddressWaitLeft(uint32_t address, TClock::time_point now) const;
  std::map<uint32_t, TEntry> Entries_;
  // The page's budget as the time at which it would be full again: a check may go ahead while
  // that time is less than kPageBurst refills away, and moves it one refill on.
  TClock::time_point PageFull_{};
};
