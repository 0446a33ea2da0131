/*
 * Wraps the POSIX read, write and close calls so that short transfers and interrupted reads and
 * writes are carried on. Failures come back through errno, which is kept across cleanup, and only
 * ReadWholeFile turns them into an exception.
 */
#include "util/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

[[noreturn]] void ThrowReadError(const std::string& path, int error) {
  throw std::runtime_error("cannot read " + path + ": " + std::strerror(error));
}

}  // namespace

void TFileDescriptor::Reset(int fd) {
  Close();
  Fd_ = fd;
}

bool TFileDescriptor::Close() {
  if (Fd_ < 0) return true;
  const int fd = Fd_;
  // Cleared before close(), so a later Close or the destructor cannot close a number the system
  // may have given out again.
  Fd_ = -1;
  return close(fd) == 0;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      // A write of 0 bytes sets no errno and could repeat forever, so it is reported as an I/O
      // error.
      errno = EIO;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

ssize_t ReadUpTo(int fd, char* buffer, size_t size, int stopByte) {
  size_t used = 0;
  while (used < size) {
    const ssize_t got = read(fd, buffer + used, size - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    const char* piece = buffer + used;
    used += static_cast<size_t>(got);
    // Only the new piece is searched; bytes that came after the stop byte in the same read are
    // kept and counted.
    if (stopByte >= 0 && std::memchr(piece, stopByte, static_cast<size_t>(got)) != nullptr) break;
  }
  return static_cast<ssize_t>(used);
}

bool ReadToEnd(int fd, std::string& text) {
  // /proc files report a size of 0, so the buffer grows as the kernel hands out text; large chunks
  // keep a file of many interfaces to a few read calls.
  constexpr size_t kChunk = 64 * 1024;
  size_t used = text.size();
  for (;;) {
    if (text.size() - used < kChunk) text.resize(used + kChunk);
    const ssize_t got = read(fd, text.data() + used, text.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      // Cuts off the unused part of the buffer, leaving the text read before the failure.
      text.resize(used);
      errno = error;
      return false;
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  text.resize(used);
  return true;
}

bool TryReadWholeFile(const std::string& path, std::string& content) {
  TFileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.IsOpen()) return false;
  // Done only after a successful open, so a file that cannot be opened leaves content as it was.
  content.clear();
  if (ReadToEnd(file.Get(), content)) return true;
  // Close() may overwrite errno, so the reason for the failed read is saved around it.
  const int error = errno;
  file.Close();
  errno = error;
  return false;
}

std::string ReadWholeFile(const std::string& path) {
  std::string text;
  if (!TryReadWholeFile(path, text)) ThrowReadError(path, errno);
  return text;
}
