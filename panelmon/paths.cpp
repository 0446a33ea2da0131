#include "paths.h"

#include <cstdlib>

std::string PanelPath(std::string_view fixedPath) {
  const char* root = std::getenv("PANELMON_ROOT");
  std::string path = root != nullptr ? root : "";
  path += fixedPath;
  return path;
}
