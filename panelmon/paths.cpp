#include "paths.h"

#include "stats/stats_root.h"

// The daemon's files and the kernel's figures share one root.
std::string_view PanelRoot() { return StatsRoot(); }

std::string PanelPath(std::string_view fixedPath) {
  std::string path(PanelRoot());
  path += fixedPath;
  return path;
}
