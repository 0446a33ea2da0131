/*
 * Converts epoch seconds to the kernel's rtc_time by integer arithmetic alone, so the process's
 * time zone plays no part, and hands the result to the first device that opens. SetHardwareClock
 * tries the devices in order and stops at the first one that is present, whether it takes the time
 * or refuses it.
 */
#include "hardware_clock.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "util/file_io.h"

namespace {

// Days from 1970-01-01 to year-month-day of the proleptic Gregorian calendar, the other way
// round: the civil date of a day number (H. Hinnant's algorithm, in 64 bits).
struct TCivilDate {
  int64_t Year;
  int Month;  // 1 to 12
  int Day;    // 1 to 31
};

TCivilDate CivilFromDays(int64_t days) {
  // Counts from 0000-03-01 instead: with years that begin in March the leap day comes last and
  // does not shift the other months.
  days += 719468;
  // Division truncates toward zero, so a negative day is lowered first: -1 gives era -1 and
  // dayOfEra 146096, never a negative remainder.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 for March
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  // January and February belong to the March-based year before, hence the 1. For 1970-01-01 days
  // is 719468: era 4, yearOfEra 369, shiftedMonth 10, so 369 + 1600 + 1 = 1970.
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool IsLeapYear(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

}  // namespace

std::optional<rtc_time> RtcTimeFromEpochSeconds(int64_t seconds) {
  // Floored, without a product that could overflow at the ends of the range.
  const int64_t remainder = seconds % 86400;
  const int64_t days = seconds / 86400 - (remainder < 0 ? 1 : 0);
  const int64_t secondOfDay = remainder < 0 ? remainder + 86400 : remainder;
  const TCivilDate date = CivilFromDays(days);
  // Must come before the cast of the year to int below, which would lose the upper bits.
  if (date.Year - 1900 > INT_MAX || date.Year - 1900 < INT_MIN) return std::nullopt;

  static constexpr int DaysBeforeMonth[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  rtc_time value{};
  value.tm_sec = static_cast<int>(secondOfDay % 60);
  value.tm_min = static_cast<int>(secondOfDay / 60 % 60);
  value.tm_hour = static_cast<int>(secondOfDay / 3600);
  value.tm_mday = date.Day;
  value.tm_mon = date.Month - 1;
  value.tm_year = static_cast<int>(date.Year - 1900);
  // 1970-01-01 was a Thursday.
  value.tm_wday = static_cast<int>(((days % 7) + 11) % 7);
  // The table is for a common year, so the leap day is added from March on: 2000-12-31 gives 334 +
  // 31 - 1 + 1 = 365.
  value.tm_yday = DaysBeforeMonth[date.Month - 1] + date.Day - 1 +
                  (date.Month > 2 && IsLeapYear(date.Year) ? 1 : 0);
  value.tm_isdst = 0;
  return value;
}

std::string SetHardwareClock(int64_t seconds, std::initializer_list<const char*> devices) {
  for (const char* device : devices) {
    TFileDescriptor clock(::open(device, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!clock.IsOpen()) {
      // These errors mean that no device stands behind the name, so the next one is tried; another
      // error, such as a denied permission, ends the search.
      if (errno == ENOENT || errno == ENXIO || errno == ENODEV) continue;
      return std::string(device) + ": " + std::strerror(errno);
    }
    // Converted only once a device is open, so a time out of range is no error where none of the
    // devices exists.
    const std::optional<rtc_time> value = RtcTimeFromEpochSeconds(seconds);
    if (!value) return std::string(device) + ": " + std::strerror(EOVERFLOW);
    if (::ioctl(clock.Get(), RTC_SET_TIME, &*value) != 0) {
      return std::string(device) + ": " + std::strerror(errno);
    }
    return "";
  }
  return "";
}
