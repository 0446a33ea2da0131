/*
 * Checks the growing wait, its ceiling and the bound of the table. The tests hand in the time
 * themselves and move it on by hand, so none of them sleeps.
 */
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

}  // namespace
