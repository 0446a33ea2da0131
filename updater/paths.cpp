/*
 * Prefixes a path with UPDATER_ROOT by plain concatenation, adding no separator.
 */
#include "paths.h"

#include <cstdlib>

std::string UpdaterPath(std::string_view fixedPath) {
  const char* root = std::getenv("UPDATER_ROOT");
  std::string path = root != nullptr ? root : "";
  path += fixedPath;
  return path;
}
