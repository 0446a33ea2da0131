/*
 * Reads and writes version text around one fixed series prefix; both parsers share the same strict
 * check of the build number.
 */
#include "version.h"

namespace {

constexpr std::string_view kSeries = "2.00.";
// Nine digits reach 999999999, which fits uint32_t, so the sum in ParseBuild cannot overflow.
constexpr size_t kMaxDigits = 9;

std::optional<TVersion> ParseBuild(std::string_view digits) {
  if (digits.empty() || digits.size() > kMaxDigits) return std::nullopt;
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  uint32_t build = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    build = build * 10 + static_cast<uint32_t>(c - '0');
  }
  return TVersion{build};
}

}  // namespace

std::optional<TVersion> ParseVersion(std::string_view text) {
  if (text.substr(0, kSeries.size()) != kSeries) return std::nullopt;
  return ParseBuild(text.substr(kSeries.size()));
}

std::optional<TVersion> ParseImageVersion(std::string_view firstLine) {
  // "2.00.x" fails here and again in ParseBuild, because '.' is not a digit.
  if (std::optional<TVersion> whole = ParseVersion(firstLine)) return whole;
  return ParseBuild(firstLine);
}

std::string FormatVersion(TVersion version) {
  return std::string(kSeries) + std::to_string(version.Build);
}
