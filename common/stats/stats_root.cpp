#include "stats/stats_root.h"

#include <cstdlib>

std::string_view StatsRoot() {
  const char* root = std::getenv("PANELMON_ROOT");
  return root != nullptr ? root : "";
}
