/*
 * Puts STATUSD_ROOT before a path as plain text, adding no slash between them.
 */
#include "paths.h"

#include <cstdlib>

std::string_view StatusRoot() {
  const char* root = std::getenv("STATUSD_ROOT");
  return root != nullptr ? root : "";
}

std::string StatusPath(std::string_view fixedPath) {
  std::string path(StatusRoot());
  path += fixedPath;
  return path;
}
