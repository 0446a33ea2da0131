#pragma once

#include <string_view>

/// The tz database zone that an interview's time zone name stands for, in any case: "GMT+5" (five
/// hours ahead of GMT) is "Etc/GMT-5", the database's POSIX-style sign being the opposite; GMT
/// and UTC are UTC; CST, EST, EDT, MST and PST the US zones with their daylight saving time. An
/// empty view for a name not of the list.
std::string_view TimeZoneDatabaseName(std::string_view name);
