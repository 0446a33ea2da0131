#include "paths.h"

#include <cstdlib>

std::string_view PanelRoot() {
  const char* root = std::getenv("PANELMON_ROOT");
  return root != nullptr ? root : "";
}

std::string PanelPath(std::string_view fixedPath) {
  std::string path(PanelRoot());
  path += fixedPath;
  return path;
}
