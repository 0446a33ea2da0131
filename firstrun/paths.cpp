/*
 * Puts one root, given directly or taken from the environment, in front of each path the program
 * uses.
 */
#include "paths.h"

#include <cstdlib>

TPaths MakePaths(const std::string& root) {
  TPaths paths;
  paths.ConfigFilePath = root + "/mnt/quarra/config";
  paths.UpdateAccountFilePath = root + "/mnt/quarra/reginfo";
  paths.AnswersRecordPath = root + "/mnt/quarra/answers";
  paths.NicListPath = root + "/usr/config/niclist";
  paths.PciDevicesPath = root + "/proc/bus/pci/devices";
  paths.AlternateRoot = !root.empty();
  return paths;
}

TPaths PathsFromEnvironment() {
  // Unset and empty both mean the real root, leaving AlternateRoot false.
  const char* root = std::getenv("FIRSTRUN_ROOT");
  return MakePaths(root != nullptr ? root : "");
}
