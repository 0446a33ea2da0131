#pragma once

#include <string>

/// The fixed files of the interview, all taken under FIRSTRUN_ROOT when it is set and not empty.
struct TPaths {
  std::string ConfigFilePath;         ///< /mnt/quarra/config
  std::string UpdateAccountFilePath;  ///< /mnt/quarra/reginfo
  std::string AnswersRecordPath;      ///< /mnt/quarra/answers: the last interview, replayable
  std::string NicListPath;            ///< /usr/config/niclist
  std::string PciDevicesPath;         ///< /proc/bus/pci/devices
  bool AlternateRoot = false;  ///< true when a root was given: the host's clock is left alone
};

/// Paths under root; an empty root means the appliance's real paths.
TPaths MakePaths(const std::string& root);

/// Paths from the FIRSTRUN_ROOT environment variable.
TPaths PathsFromEnvironment();
