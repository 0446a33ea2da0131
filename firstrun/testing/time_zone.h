#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

/// Zones for the clock's tests, as POSIX TZ rules that need no zone files: UTC, one with daylight
/// saving time in each hemisphere, and one half an hour off the hour. A conversion that takes the
/// local time for UTC passes on a host in UTC only.
inline const std::vector<std::string> ZonesUnderTest = {
    "UTC0",
    "EST5EDT,M3.2.0,M11.1.0",
    "NZST-12NZDT,M9.5.0,M4.1.0/3",
    "IST-5:30",
};

/// Sets the process's time zone for the life of the object, then puts back what was there.
class TTimeZoneScope {
 public:
  explicit TTimeZoneScope(const std::string& zone) {
    if (const char* old = getenv("TZ")) Old_ = old;
    setenv("TZ", zone.c_str(), 1);
    tzset();
  }
  ~TTimeZoneScope() {
    if (Old_) {
      setenv("TZ", Old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  TTimeZoneScope(const TTimeZoneScope&) = delete;
  TTimeZoneScope& operator=(const TTimeZoneScope&) = delete;

 private:
  std::optional<std::string> Old_;
};

/// The local time's offset from UTC at seconds, in seconds east.
inline long LocalOffsetAt(time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  return local.tm_gmtoff;
}

/// A test fixture that runs under each zone of ZonesUnderTest, and checks that the zone took.
class TInEachTimeZone : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    Zone_.emplace(GetParam());
    // Midsummer in the north and in the south: a zone that is not UTC is off it at least once.
    const bool utc = GetParam() == "UTC0";
    const bool off = LocalOffsetAt(1750000000) != 0 || LocalOffsetAt(1766000000) != 0;
    ASSERT_EQ(off, !utc) << GetParam();
  }
  void TearDown() override { Zone_.reset(); }

 private:
  std::optional<TTimeZoneScope> Zone_;
};

/// A test name for a zone: its letters and digits.
inline std::string ZoneTestName(const testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char c : info.param) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) name += c;
  }
  return name;
}
