#include "proc_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd) : Fd_(fd) {}
  ~TFileDescriptor() {
    if (Fd_ >= 0) close(Fd_);
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  int Get() const { return Fd_; }

 private:
  int Fd_;
};

[[noreturn]] void ThrowReadError(const std::string& path, int error) {
  throw std::runtime_error("cannot read " + path + ": " + std::strerror(error));
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
  TFileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) ThrowReadError(path, errno);
  // /proc files report a size of 0, so the buffer grows as the kernel hands out text; large chunks
  // keep a file of many interfaces to a few read calls.
  constexpr size_t kChunk = 64 * 1024;
  std::string text;
  size_t used = 0;
  for (;;) {
    if (text.size() - used < kChunk) text.resize(used + kChunk);
    ssize_t got = read(file.Get(), text.data() + used, text.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowReadError(path, errno);
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  text.resize(used);
  return text;
}
