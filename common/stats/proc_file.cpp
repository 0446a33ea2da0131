#include "stats/proc_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "stats/stats_root.h"

namespace {

// One page: room for the cpu lines of a dozen processors or a dozen interfaces; a larger file
// doubles it at its first read, as often as it needs.
constexpr size_t kFirstCapacity = 4 * 1024;

// Made as the program starts rather than at its first use: a use of a function's own static
// object would take its guard and register its destructor then, each in a page of the program
// that nothing else touches.
TProcFile NetDevFile("/proc/net/dev");

}  // namespace

TProcFile& ProcNetDev() { return NetDevFile; }

std::string_view TProcFile::Read() {
  // The root is looked at every time, but a path is built only when it changed.
  std::string_view rootNow = StatsRoot();
  if (!PathBuilt_ || rootNow != Root_) {
    Root_ = rootNow;
    Path_ = Root_ + FixedPath_;
    PathBuilt_ = true;
    File_.Close();
  }
  struct stat info {};
  if (stat(Path_.c_str(), &info) != 0) {
    const int error = errno;
    File_.Close();
    throw std::runtime_error("cannot read " + Path_ + ": " + std::strerror(error));
  }
  if (!File_.IsOpen() || info.st_dev != Device_ || info.st_ino != Inode_) {
    File_.Reset(open(Path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!File_.IsOpen()) {
      const int error = errno;
      throw std::runtime_error("cannot read " + Path_ + ": " + std::strerror(error));
    }
    // Should the file be replaced between the stat() and the open(), the next read sees another
    // file than the one noted here and opens it again.
    Device_ = info.st_dev;
    Inode_ = info.st_ino;
  }
  if (Buffer_.empty()) Buffer_.resize(kFirstCapacity);
  size_t used = 0;
  for (;;) {
    if (used == Buffer_.size()) Buffer_.resize(2 * Buffer_.size());
    const ssize_t got =
        pread(File_.Get(), Buffer_.data() + used, Buffer_.size() - used, static_cast<off_t>(used));
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      File_.Close();
      throw std::runtime_error("cannot read " + Path_ + ": " + std::strerror(error));
    }
    // A /proc file may hand out less than was asked before its end: only an empty read ends it.
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  return {Buffer_.data(), used};
}
