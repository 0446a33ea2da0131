/*
 * Works out where a kept partial download continues and reads the Content-Range value strictly,
 * with nullopt for any deviation.
 */
#include "download_plan.h"

namespace {

bool ParseNumber(std::string_view text, uint64_t& value) {
  // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so the loop below
  // cannot overflow.
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

uint64_t ResumeOffset(uint64_t partial, uint64_t expected) {
  return partial <= expected ? partial : 0;
}

std::optional<TContentRange> ParseContentRange(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (value.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  value.remove_prefix(kUnit.size());
  const size_t dash = value.find('-');
  const size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  TContentRange range;
  // In "40-99/100" the dash is at 2 and the slash at 5, giving 40 and 99; an empty side, as in
  // "-40/100", fails as a number.
  if (!ParseNumber(value.substr(0, dash), range.First) ||
      !ParseNumber(value.substr(dash + 1, slash - dash - 1), range.Last) ||
      range.Last < range.First) {
    return std::nullopt;
  }
  const std::string_view total = value.substr(slash + 1);
  if (total != "*") {
    uint64_t number = 0;
    // Last counts from zero, so a total of 100 allows 99 at most.
    if (!ParseNumber(total, number) || number <= range.Last) return std::nullopt;
    range.Total = number;
  }
  return range;
}
