/*
 * Descriptor ownership and whole-content reads and writes over the POSIX calls; reads and writes
 * are retried after EINTR, and errno carries the reason for a failure.
 */
#include "file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

TFileDescriptor::~TFileDescriptor() {
  if (Fd_ >= 0) ::close(Fd_);
}

int TFileDescriptor::Close() {
  const int fd = Fd_;
  // Cleared first, so that the destructor does not close the number again, which another open may
  // have reused by then.
  Fd_ = -1;
  return ::close(fd);
}

bool TryReadWholeFile(const std::string& path, std::string& content) {
  TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.IsOpen()) return false;
  content.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      // close may overwrite errno, so the read's reason is kept across it.
      const int error = errno;
      file.Close();
      errno = error;
      return false;
    }
    if (got == 0) return true;
    content.append(buffer, static_cast<size_t>(got));
  }
}

bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      // A write of zero bytes sets no errno, and retrying it could loop forever.
      errno = EIO;
      return false;
    }
    content.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}
