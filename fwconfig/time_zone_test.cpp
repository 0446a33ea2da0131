#include "time_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "config_format.h"

namespace {

// The offset from UTC, in seconds, that the host's tz database gives zone at time when.
long OffsetOf(std::string_view zone, std::time_t when) {
  const std::string previous = std::getenv("TZ") ? std::getenv("TZ") : "";
  ::setenv("TZ", (":" + std::string(zone)).c_str(), 1);
  ::tzset();
  std::tm local{};
  ::localtime_r(&when, &local);
  ::setenv("TZ", previous.c_str(), 1);
  ::tzset();
  return local.tm_gmtoff;
}

TEST(TimeZone, EveryNameOfTheListHasAZoneOfTheDatabaseInAnyCase) {
  for (std::string_view name : ConfigTimeZoneNames) {
    const std::string_view zone = TimeZoneDatabaseName(name);
    ASSERT_FALSE(zone.empty()) << name;
    EXPECT_TRUE(std::filesystem::exists("/usr/share/zoneinfo/" + std::string(zone))) << zone;
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(TimeZoneDatabaseName(lower), zone);
  }
  EXPECT_EQ(TimeZoneDatabaseName("Europe/Paris"), "");
  EXPECT_EQ(TimeZoneDatabaseName(""), "");
}

// What an operator reads: GMT+N is N hours ahead of GMT, whatever sign the database uses.
TEST(TimeZone, GmtPlusIsAheadAndGmtMinusBehind) {
  const std::time_t winter = 1767225600;  // 2026-01-01 00:00 UTC
  for (int hours = 1; hours <= 12; ++hours) {
    EXPECT_EQ(OffsetOf(TimeZoneDatabaseName("GMT+" + std::to_string(hours)), winter),
              hours * 3600L);
    EXPECT_EQ(OffsetOf(TimeZoneDatabaseName("gmt-" + std::to_string(hours)), winter),
              -hours * 3600L);
  }
  EXPECT_EQ(OffsetOf(TimeZoneDatabaseName("GMT"), winter), 0);
  EXPECT_EQ(OffsetOf(TimeZoneDatabaseName("utc"), winter), 0);
}

// The US names are the zones with their summer time, not fixed offsets.
TEST(TimeZone, UsNamesFollowDaylightSavingTime) {
  const std::time_t winter = 1767225600;  // January
  const std::time_t summer = 1782864000;  // July 2026
  struct TCase {
    const char* Name;
    long Winter, Summer;
  };
  for (const TCase& c : {TCase{"CST", -6, -5}, TCase{"est", -5, -4}, TCase{"EDT", -5, -4},
                         TCase{"MST", -7, -6}, TCase{"pst", -8, -7}}) {
    EXPECT_EQ(OffsetOf(TimeZoneDatabaseName(c.Name), winter), c.Winter * 3600) << c.Name;
    EXPECT_EQ(OffsetOf(TimeZoneDatabaseName(c.Name), summer), c.Summer * 3600) << c.Name;
  }
}

}  // namespace
