/*
 * Takes lines and numbers off the front of a string_view, so a caller walks through a text by
 * calling again with what is left. The views point into the caller's buffer, which must outlive
 * them.
 */
#include "stats/text_scan.h"

#include <charconv>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

bool TakeLine(std::string_view& text, std::string_view& line) {
  if (text.empty()) return false;
  const size_t lineEnd = text.find('\n');
  line = text.substr(0, lineEnd);
  text.remove_prefix(lineEnd == std::string_view::npos ? text.size() : lineEnd + 1);
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool TakeInt64(std::string_view& text, int64_t& value) {
  std::string_view rest = text;
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), magnitude);
  if (end == rest.data()) return false;
  // On overflow from_chars moves end past the digits but leaves magnitude unset, so the largest
  // value stands in and is clamped below.
  if (error == std::errc::result_out_of_range) magnitude = UINT64_MAX;
  rest.remove_prefix(static_cast<size_t>(end - rest.data()));
  constexpr auto kMax = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    // A magnitude of 2^63 also takes the INT64_MIN branch, as it does not fit int64_t before
    // negation.
    value = magnitude > kMax ? INT64_MIN : -static_cast<int64_t>(magnitude);
  } else {
    value = magnitude > kMax ? INT64_MAX : static_cast<int64_t>(magnitude);
  }
  text = rest;
  return true;
}
