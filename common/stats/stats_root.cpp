/*
 * Decides which root applies; chosen is separate from the string so that even an empty chosen root
 * overrides PANELMON_ROOT.
 */
#include "stats/stats_root.h"

#include <cstdlib>
#include <string>

namespace {

bool chosen = false;

std::string& ChosenRoot() {
  static std::string root;
  return root;
}

}  // namespace

std::string_view StatsRoot() {
  if (chosen) return ChosenRoot();
  const char* root = std::getenv("PANELMON_ROOT");
  return root != nullptr ? root : "";
}

void SetStatsRoot(std::string_view root) {
  ChosenRoot() = root;
  chosen = true;
}
