#pragma once

#include <linux/rtc.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

/// The broken-down UTC time of seconds from 1970-01-01 00:00:00 UTC, as RTC_SET_TIME takes it:
/// tm_year counted from 1900, tm_mon 0 to 11, tm_wday 0 for Sunday, tm_yday 0 to 365, tm_isdst 0.
/// nullopt when the year does not fit the structure's int.
std::optional<rtc_time> RtcTimeFromEpochSeconds(int64_t seconds);

/// Where a machine's real-time clock is: the first one, then the older single name.
inline constexpr std::initializer_list<const char*> HardwareClockDevices = {"/dev/rtc0",
                                                                            "/dev/rtc"};

/// Sets the real-time clock, the first of devices that exists, to seconds (UTC). Empty when it is
/// set, and when none of the devices exists (a machine without one); otherwise what refused, as
/// "DEVICE: reason".
std::string SetHardwareClock(int64_t seconds,
                             std::initializer_list<const char*> devices = HardwareClockDevices);
