#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

/// Ends the run like a crash, so that libFuzzer keeps the input, when a property does not hold.
/// Release builds drop assert(), and the targets are built optimised.
inline void Check(bool holds, std::string_view property) {
  if (holds) return;
  std::fprintf(stderr, "property does not hold: %.*s\n", static_cast<int>(property.size()),
               property.data());
  std::abort();
}
