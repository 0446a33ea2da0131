/*
 * Checks the session store and the secret helpers by their results alone. Session times are
 * computed from a fixed starting point and passed in, so hours of idling pass without a sleep. A
 * counting generator replaces the random one, which lets the tests name identifiers and tokens in
 * advance.
 */
#include "sessions.h"

#include <gtest/gtest.h>

#include "secrets.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;
using TClock = TSessions::TClock;

TSessions Numbered() {
  // Shared, because std::function may copy the lambda: copies go on with one count instead of each
  // starting again at r1.
  auto counter = std::make_shared<int>(0);
  return TSessions([counter] { return "r" + std::to_string(++*counter); });
}

TEST(Sessions, StartTouchEnd) {
  TSessions sessions = Numbered();
  TClock::time_point now{};
  TSessions::TSession s = sessions.Start(now);
  EXPECT_EQ(s.Id, "r1");
  EXPECT_EQ(s.Token, "r2");
  ASSERT_TRUE(sessions.Touch("r1", now + 1s));
  EXPECT_EQ(sessions.Touch("r1", now + 1s)->Token, "r2");
  // A token is no identifier, and neither is an empty text or a mere prefix of one.
  EXPECT_FALSE(sessions.Touch("r2", now));
  EXPECT_FALSE(sessions.Touch("", now));
  EXPECT_FALSE(sessions.Touch("r", now));
  sessions.End("r1");
  EXPECT_FALSE(sessions.Touch("r1", now));
  EXPECT_FALSE(sessions.AnyLive(now));
}

TEST(Sessions, IdleAndLifetimeEndASession) {
  TSessions sessions = Numbered();
  TClock::time_point now{};
  sessions.Start(now);
  // Each request renews the idle time...
  for (auto t = now; t < now + TSessions::kLifetime - 10min; t += 10min)
    ASSERT_TRUE(sessions.Touch("r1", t));
  // ...but not beyond the lifetime.
  EXPECT_FALSE(sessions.Touch("r1", now + TSessions::kLifetime));
  // The first session drew r1 and r2, so this one is r3 with token r4.
  sessions.Start(now);
  EXPECT_TRUE(sessions.AnyLive(now + TSessions::kIdle - 1s));
  // Exactly kIdle is already too late. It also shows that AnyLive, asked a second earlier, did not
  // renew the idle time.
  EXPECT_FALSE(sessions.Touch("r3", now + TSessions::kIdle));
}

TEST(Sessions, BoundedOldestGoesFirst) {
  TSessions sessions = Numbered();
  TClock::time_point now{};
  std::vector<std::string> ids;
  // One start more than the limit: the ninth ends the first. All share one start time, so order of
  // login has to decide which is oldest.
  for (size_t i = 0; i <= TSessions::kMaxSessions; ++i) ids.push_back(sessions.Start(now).Id);
  EXPECT_FALSE(sessions.Touch(ids.front(), now));
  EXPECT_TRUE(sessions.Touch(ids.back(), now));
  EXPECT_TRUE(sessions.Touch(ids[1], now));
}

TEST(Secrets, SameSecret) {
  struct TCase {
    std::string_view A, B;
    bool Same;
  };
  // Each pair both ways round: a compare that walks only the first text's length, or only the
  // second's, takes a prefix (or nothing at all) for the whole secret.
  const TCase cases[] = {
      {"abc", "abc", true},  {"", "", true},         {"abc", "abd", false},
      {"abc", "xbc", false}, {"abc", "ab", false},   {"abc", "", false},
      {"a", "", false},      {"abc", "abcd", false}, {"abc", "abc\0"sv, false},
  };
  // The sv suffix keeps the NUL in the last pair, four characters against three; a plain literal
  // would convert to "abc" and be equal.
  for (const TCase& c : cases) {
    EXPECT_EQ(SameSecret(c.A, c.B), c.Same) << '"' << c.A << "\", \"" << c.B << '"';
    EXPECT_EQ(SameSecret(c.B, c.A), c.Same) << '"' << c.B << "\", \"" << c.A << '"';
  }
}

TEST(Secrets, RandomHexIsFreshEachTime) {
  std::string a = RandomHex(32);
  // The argument counts bytes, each written as two hex digits.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, RandomHex(32));
}

TEST(Secrets, PasswordMatchesTheSystemsCrypt) {
  // MD5-crypt of "secret1" with the salt J2MVtfAJ.
  const std::string hash = "$1$J2MVtfAJ$JKjooVIL4S1klWW2uvL/J.";
  EXPECT_TRUE(PasswordMatches("secret1", hash));
  EXPECT_FALSE(PasswordMatches("secret2", hash));
  EXPECT_FALSE(PasswordMatches("", hash));
  // Nine characters: "secret1", a NUL and "x". crypt() reads a C string and would stop at the NUL,
  // so the full length has to count.
  EXPECT_FALSE(PasswordMatches(std::string("secret1\0x", 9), hash));
  EXPECT_FALSE(PasswordMatches("secret1", ""));
  EXPECT_FALSE(PasswordMatches("secret1", "*"));
  EXPECT_FALSE(PasswordMatches("secret1", "!" + hash));
  // A stored value that is no hash must not match by plain equality.
  EXPECT_FALSE(PasswordMatches("x", "x"));
}

}  // namespace
