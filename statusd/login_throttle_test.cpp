#include "login_throttle.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using TClock = TLoginThrottle::TClock;

TEST(LoginThrottle, FiveFreeTriesThenAGrowingWait) {
  TLoginThrottle throttle;
  TClock::time_point now{};
  // Four failures pass without a wait; the fifth, after the loop, is the first to cost a second.
  for (int i = 1; i < TLoginThrottle::kFreeTries; ++i) {
    EXPECT_EQ(throttle.Failed(7, now), 0s) << i;
    EXPECT_EQ(throttle.WaitLeft(7, now), 0s);
  }
  EXPECT_EQ(throttle.Failed(7, now), 1s);
  EXPECT_EQ(throttle.WaitLeft(7, now), 1s);
  // The one millisecond left is rounded up to a whole second.
  EXPECT_EQ(throttle.WaitLeft(7, now + 999ms), 1s);
  now += 1s;
  EXPECT_EQ(throttle.WaitLeft(7, now), 0s);
  EXPECT_EQ(throttle.Failed(7, now), 2s);
  now += 2s;
  EXPECT_EQ(throttle.Failed(7, now), 4s);
  now += 4s;
  EXPECT_EQ(throttle.Failed(7, now), 8s);
  // Another address is not held up.
  EXPECT_EQ(throttle.WaitLeft(8, now), 0s);
}

TEST(LoginThrottle, TheWaitHasACeilingAndARightPasswordClearsIt) {
  TLoginThrottle throttle;
  TClock::time_point now{};
  std::chrono::seconds wait{};
  for (int i = 0; i < 40; ++i) wait = throttle.Failed(1, now);
  EXPECT_EQ(wait, TLoginThrottle::kMaxWait);
  throttle.Succeeded(1);
  EXPECT_EQ(throttle.WaitLeft(1, now), 0s);
  // The count starts again at one, well below kFreeTries.
  EXPECT_EQ(throttle.Failed(1, now), 0s);
}

TEST(LoginThrottle, TheTableIsBounded) {
  TLoginThrottle throttle;
  TClock::time_point now{};
  // Five failures leave address 0 a wait of 1 s at now, so the zero expected below shows that its
  // entry is gone.
  for (int i = 0; i < TLoginThrottle::kFreeTries; ++i) throttle.Failed(0, now);
  // Many other addresses, each newer than address 0's last try, push it out.
  for (uint32_t a = 1; a <= TLoginThrottle::kMaxAddresses; ++a) throttle.Failed(a, now + 1s);
  EXPECT_EQ(throttle.WaitLeft(0, now), 0s);
  EXPECT_EQ(throttle.WaitLeft(TLoginThrottle::kMaxAddresses, now + 1s), 0s);
}

// Addresses that each stay below their own free tries, taking turns as fast as they can: the
// checks that the page lets through over the span, all of them wrong.
int ChecksOfAnAttack(uint32_t addresses, std::chrono::seconds span, TLoginThrottle& throttle,
                     TClock::time_point start) {
  int checked = 0;
  uint32_t next = 0;
  for (auto now = start; now < start + span; now += 10ms) {
    for (int i = 0; i < 8; ++i, ++next) {
      const uint32_t address = 0x7f000000u + 1 + next % addresses;
      if (throttle.Admit(address, now) == 0s) ++checked;
    }
  }
  return checked;
}

TEST(LoginThrottle, NoNumberOfAddressesGivesMoreGuessesThanThePagesBudget) {
  for (uint32_t addresses : {1u, 4u, 300u, 5000u, 1u << 20}) {
    for (std::chrono::seconds span : {1s, 59s, 600s}) {
      TLoginThrottle throttle;
      const int checked = ChecksOfAnAttack(addresses, span, throttle, TClock::time_point{} + 1h);
      const int limit =
          TLoginThrottle::kPageBurst + static_cast<int>(span / TLoginThrottle::kPageRefill);
      EXPECT_LE(checked, limit) << addresses << " addresses over " << span.count() << " s";
      // Many addresses use the whole budget; one address is held to less by its own wait.
      if (addresses >= 300) {
        EXPECT_GE(checked, limit - 1) << addresses << " addresses";
      }
    }
  }
}

TEST(LoginThrottle, ThePagesWaitIsSaidAndAppliesToEveryAddress) {
  TLoginThrottle throttle;
  TClock::time_point now{};
  for (uint32_t a = 1; a <= TLoginThrottle::kPageBurst; ++a) ASSERT_EQ(throttle.Admit(a, now), 0s);
  EXPECT_EQ(throttle.PageWaitLeft(now), TLoginThrottle::kPageRefill);
  // An address never seen before, with no wrong password of its own, waits too.
  EXPECT_EQ(throttle.WaitLeft(1000, now), TLoginThrottle::kPageRefill);
  EXPECT_EQ(throttle.Admit(1000, now), TLoginThrottle::kPageRefill);
  EXPECT_EQ(throttle.Admit(1000, now + TLoginThrottle::kPageRefill - 1ms), 1s);
  // A refused try books nothing: after the wait it is the address's first.
  EXPECT_EQ(throttle.Admit(1000, now + TLoginThrottle::kPageRefill), 0s);
  EXPECT_EQ(throttle.Admit(1001, now + TLoginThrottle::kPageRefill), TLoginThrottle::kPageRefill);
}

TEST(LoginThrottle, TheAdministratorGetsInOnceAnAttackEnds) {
  TLoginThrottle throttle;
  const TClock::time_point start = TClock::time_point{} + 1h;
  const auto span = 10min;
  ChecksOfAnAttack(100000, span, throttle, start);
  const uint32_t administrator = 0x7f000001u;
  const TClock::time_point end = start + span;
  const std::chrono::seconds wait = throttle.WaitLeft(administrator, end);
  EXPECT_LE(wait, TLoginThrottle::kPageRefill);
  EXPECT_EQ(throttle.Admit(administrator, end + wait), 0s);
  throttle.Succeeded(administrator);
  // The right password gave its check back, and the budget fills again while nobody tries.
  const TClock::time_point later = end + TLoginThrottle::kPageBurst * TLoginThrottle::kPageRefill;
  for (int i = 0; i < TLoginThrottle::kPageBurst; ++i)
    EXPECT_EQ(throttle.Admit(0x7f000100u + i, later), 0s) << i;
}

TEST(LoginThrottle, ChecksAtTheSameTimeAreAllCounted) {
  TLoginThrottle throttle;
  TClock::time_point now{};
  // Five checks of one address admitted before any of them is answered: the sixth waits.
  for (int i = 0; i < TLoginThrottle::kFreeTries; ++i) ASSERT_EQ(throttle.Admit(9, now), 0s) << i;
  EXPECT_EQ(throttle.Admit(9, now), 1s);
  // A right password among them clears the address and gives the page its check back.
  throttle.Succeeded(9);
  EXPECT_EQ(throttle.Admit(9, now), 0s);
  for (int i = 0; i < TLoginThrottle::kPageBurst - TLoginThrottle::kFreeTries; ++i)
    EXPECT_EQ(throttle.Admit(100 + i, now), 0s) << i;
  EXPECT_EQ(throttle.Admit(200, now), TLoginThrottle::kPageRefill);
}

}  // namespace
