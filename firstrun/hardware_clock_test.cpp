#include "hardware_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "testing/time_zone.h"
#include "util/temp_dir.h"

namespace {

void ExpectFields(const std::optional<rtc_time>& value, int year, int month, int day, int hour,
                  int minute, int second, int weekday, int yearDay) {
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->tm_year, year - 1900);
  EXPECT_EQ(value->tm_mon, month - 1);
  EXPECT_EQ(value->tm_mday, day);
  EXPECT_EQ(value->tm_hour, hour);
  EXPECT_EQ(value->tm_min, minute);
  EXPECT_EQ(value->tm_sec, second);
  EXPECT_EQ(value->tm_wday, weekday);
  EXPECT_EQ(value->tm_yday, yearDay);
  EXPECT_EQ(value->tm_isdst, 0);
}

// The hardware clock keeps UTC whatever the zone the program runs in.
class RtcTimeFromEpochSecondsTest : public TInEachTimeZone {};

TEST_P(RtcTimeFromEpochSecondsTest, KnownInstants) {
  ExpectFields(RtcTimeFromEpochSeconds(0), 1970, 1, 1, 0, 0, 0, 4, 0);  // a Thursday
  // The boot test's answer: 05/17/2031 13:45:00, a Saturday, the 137th day.
  ExpectFields(RtcTimeFromEpochSeconds(1936791900), 2031, 5, 17, 13, 45, 0, 6, 136);
  // One second past the 32-bit wrap: 2038-01-19 03:14:08, a Tuesday.
  ExpectFields(RtcTimeFromEpochSeconds(2147483648), 2038, 1, 19, 3, 14, 8, 2, 18);
  // The leap day of a year divisible by 400 and the last second of that leap year.
  ExpectFields(RtcTimeFromEpochSeconds(951782400), 2000, 2, 29, 0, 0, 0, 2, 59);
  ExpectFields(RtcTimeFromEpochSeconds(978307199), 2000, 12, 31, 23, 59, 59, 0, 365);
  // 2100 is no leap year: 1 March follows 28 February.
  ExpectFields(RtcTimeFromEpochSeconds(4107542400), 2100, 3, 1, 0, 0, 0, 1, 59);
  // Before 1970: the last second of 1969, a Wednesday.
  ExpectFields(RtcTimeFromEpochSeconds(-1), 1969, 12, 31, 23, 59, 59, 3, 364);
  // The interview's largest year.
  ExpectFields(RtcTimeFromEpochSeconds(253402300799), 9999, 12, 31, 23, 59, 59, 5, 364);
}

TEST_P(RtcTimeFromEpochSecondsTest, AgreesWithTheCLibraryOverFourHundredYears) {
  // Every 19 hours and a bit from 1900 to 2300: each field as gmtime_r gives it.
  for (int64_t seconds = -2208988800; seconds < 10413792000; seconds += 68611) {
    const time_t instant = static_cast<time_t>(seconds);
    std::tm expected{};
    ASSERT_NE(gmtime_r(&instant, &expected), nullptr);
    const std::optional<rtc_time> value = RtcTimeFromEpochSeconds(seconds);
    ASSERT_TRUE(value.has_value());
    ASSERT_EQ(value->tm_year, expected.tm_year) << seconds;
    ASSERT_EQ(value->tm_mon, expected.tm_mon) << seconds;
    ASSERT_EQ(value->tm_mday, expected.tm_mday) << seconds;
    ASSERT_EQ(value->tm_hour, expected.tm_hour) << seconds;
    ASSERT_EQ(value->tm_min, expected.tm_min) << seconds;
    ASSERT_EQ(value->tm_sec, expected.tm_sec) << seconds;
    ASSERT_EQ(value->tm_wday, expected.tm_wday) << seconds;
    ASSERT_EQ(value->tm_yday, expected.tm_yday) << seconds;
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, RtcTimeFromEpochSecondsTest, testing::ValuesIn(ZonesUnderTest),
                         ZoneTestName);

TEST(RtcTimeFromEpochSecondsRangeTest, AYearBeyondTheStructureIsRefused) {
  EXPECT_FALSE(RtcTimeFromEpochSeconds(INT64_MAX).has_value());
  EXPECT_FALSE(RtcTimeFromEpochSeconds(INT64_MIN).has_value());
}

TEST(SetHardwareClockTest, NoDeviceIsNoError) {
  TTempDir scratch("rtc");
  const std::string missing = scratch.PathOf("rtc0");
  const std::string alsoMissing = scratch.PathOf("rtc");
  EXPECT_EQ(SetHardwareClock(1936791900, {missing.c_str(), alsoMissing.c_str()}), "");
}

TEST(SetHardwareClockTest, ADeviceThatRefusesIsNamedWithItsReason) {
  TTempDir scratch("rtc");
  const std::string missing = scratch.PathOf("rtc0");
  // Not a real-time clock: the set-time request is not one it knows.
  EXPECT_EQ(SetHardwareClock(1936791900, {missing.c_str(), "/dev/null"}),
            "/dev/null: Inappropriate ioctl for device");
  // A clock that cannot be opened (a folder is opened read-only, then refuses the request too).
  const std::string folder = scratch.Path();
  EXPECT_EQ(SetHardwareClock(1936791900, {folder.c_str()}),
            folder + ": Inappropriate ioctl for device");
}

TEST(SetHardwareClockTest, ATimeBeyondTheClockIsRefusedBeforeTheDevice) {
  EXPECT_EQ(SetHardwareClock(INT64_MAX, {"/dev/null"}),
            "/dev/null: Value too large for defined data type");
}

}  // namespace
