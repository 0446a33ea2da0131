/*
 * Translates an interview's zone name into the matching tz database name. The name is first
 * brought to its canonical spelling, then compared with the rows of a fixed table. Without a match
 * the result is an empty view, which a caller can test for.
 */
#include "time_zone.h"

#include <array>
#include <utility>

#include "config_format.h"

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 31> Zones = {{
    {"GMT", "Etc/GMT"},
    {"UTC", "Etc/UTC"},
    {"GMT+1", "Etc/GMT-1"},
    {"GMT+2", "Etc/GMT-2"},
    {"GMT+3", "Etc/GMT-3"},
    {"GMT+4", "Etc/GMT-4"},
    {"GMT+5", "Etc/GMT-5"},
    {"GMT+6", "Etc/GMT-6"},
    {"GMT+7", "Etc/GMT-7"},
    {"GMT+8", "Etc/GMT-8"},
    {"GMT+9", "Etc/GMT-9"},
    {"GMT+10", "Etc/GMT-10"},
    {"GMT+11", "Etc/GMT-11"},
    {"GMT+12", "Etc/GMT-12"},
    {"GMT-1", "Etc/GMT+1"},
    {"GMT-2", "Etc/GMT+2"},
    {"GMT-3", "Etc/GMT+3"},
    {"GMT-4", "Etc/GMT+4"},
    {"GMT-5", "Etc/GMT+5"},
    {"GMT-6", "Etc/GMT+6"},
    {"GMT-7", "Etc/GMT+7"},
    {"GMT-8", "Etc/GMT+8"},
    {"GMT-9", "Etc/GMT+9"},
    {"GMT-10", "Etc/GMT+10"},
    {"GMT-11", "Etc/GMT+11"},
    {"GMT-12", "Etc/GMT+12"},
    {"CST", "America/Chicago"},
    {"EST", "America/New_York"},
    // The interview offers EDT beside EST; both are the US Eastern zone with its summer time.
    {"EDT", "America/New_York"},
    {"MST", "America/Denver"},
    {"PST", "America/Los_Angeles"},
}};

}  // namespace

std::string_view TimeZoneDatabaseName(std::string_view name) {
  // The comparison below is exact, so the spelling is settled first: "gmt+5" becomes "GMT+5" and
  // yields "Etc/GMT-5".
  const std::string_view canonical = CanonicalTimeZoneName(name);
  for (const auto& [zoneName, zone] : Zones) {
    // This view refers to a string literal and stays valid after name is gone.
    if (zoneName == canonical) return zone;
  }
  return {};
}
