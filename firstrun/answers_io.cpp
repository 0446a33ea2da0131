#include "answers_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "answers_file.h"
#include "util/file_io.h"

std::string ReadAnswersFile(const std::string& path, std::string& text) {
  text.clear();
  // Not blocking: a FIFO or a terminal named by mistake must not hold the boot up.
  TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.IsOpen()) return "cannot read " + path + ": " + std::strerror(errno);
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) return "cannot read " + path + ": " + std::strerror(errno);
  if (!S_ISREG(info.st_mode)) return path + ": not a regular file";
  char buffer[16384];
  // One byte past the limit is enough to know the file is too large.
  while (text.size() <= MaxAnswersFileSize) {
    const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const std::string reason = std::strerror(errno);
      text.clear();
      return "cannot read " + path + ": " + reason;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  std::string shape = CheckAnswersFileShape(text);
  if (!shape.empty()) {
    text.clear();
    return path + ": " + shape;
  }
  return {};
}
