#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/file_io.h"

/// One of the kernel's files that the daemon reads again and again (/proc/stat, /proc/meminfo,
/// /proc/net/dev), under PANELMON_ROOT. Its descriptor and its buffer are kept from read to read:
/// a read is a stat() of the path, a pread() from offset 0 and the pread() that finds the end, and
/// allocates nothing once the buffer has grown to the file. The stat() is what sees a file
/// replaced since the last read (a staged file renamed over, another PANELMON_ROOT): the file is
/// then opened anew, so every read shows the file as it is at that moment.
class TProcFile {
 public:
  /// fixedPath: the path without PANELMON_ROOT, e.g. "/proc/stat".
  explicit TProcFile(std::string_view fixedPath) : FixedPath_(fixedPath) {}
  TProcFile(const TProcFile&) = delete;
  TProcFile& operator=(const TProcFile&) = delete;

  /// The whole file as it is now, valid until the next Read; throws std::runtime_error naming the
  /// path and the system's reason when it cannot be opened or read.
  std::string_view Read();

 private:
  std::string FixedPath_;
  std::string Root_;
  std::string Path_;
  bool PathBuilt_ = false;
  TFileDescriptor File_;
  dev_t Device_ = 0;
  ino_t Inode_ = 0;
  std::vector<char> Buffer_;
};

/// The program's one kept reading of /proc/net/dev: the list of interfaces and their counters
/// read the same file, so they share its descriptor and its buffer.
TProcFile& ProcNetDev();
