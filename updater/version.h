#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Firmware versions are "2.00.N": the series stays, N is the build number that every build of the
// image raises. Order is the order of N.

/// One firmware version of the series.
struct TVersion {
  uint32_t Build = 0;
  auto operator<=>(const TVersion&) const = default;
};

/// "2.00." and the build number: decimal digits, no leading zero, at most nine of them; nullopt
/// for anything else.
std::optional<TVersion> ParseVersion(std::string_view text);

/// The running image's version from the first line of its version file: the build number alone,
/// as the panel shows it after "2.00.", or the whole "2.00.N".
std::optional<TVersion> ParseImageVersion(std::string_view firstLine);

/// "2.00.N".
std::string FormatVersion(TVersion version);
