#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// The owner of file descriptors of the interview, the panel daemon and the status page (the
// reader's applier keeps its own), and whole reads and writes. The parts marked
// async-signal-safe allocate nothing and call only async-signal-safe functions: the termination
// handler draws through the panel emulator, which uses them.

/// Owns one descriptor (or none, -1) and closes it when it goes. Construction, Reset, Close and
/// destruction are async-signal-safe.
class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd = -1) : Fd_(fd) {}
  ~TFileDescriptor() { Close(); }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;

  int Get() const { return Fd_; }
  bool IsOpen() const { return Fd_ >= 0; }
  /// Closes the descriptor held so far and takes fd.
  void Reset(int fd);
  /// Closes it now; false, with errno set, when close() reports an error (where a full disk shows
  /// for a written file). True when none was held.
  bool Close();

 private:
  int Fd_;
};

/// Writes all size bytes, going on after a signal; false, with errno set, when a write fails.
/// Async-signal-safe.
bool WriteAll(int fd, const void* data, size_t size);

/// Reads into buffer until it is full, the end of the file, or a read that brought stopByte
/// (when given, 0 to 255); the bytes read, or -1 with errno set when a read fails.
/// Async-signal-safe.
ssize_t ReadUpTo(int fd, char* buffer, size_t size, int stopByte = -1);

/// Appends everything up to the end of the file to text; false, with errno set, when a read
/// fails.
bool ReadToEnd(int fd, std::string& text);

/// Reads the file at path to its end into content (what it held is replaced); false, with errno
/// set, when it cannot be opened or read. Reads to the end rather than trusting the size: /proc
/// and /sys files report none.
bool TryReadWholeFile(const std::string& path, std::string& content);

/// The whole content of a file, read to its end; throws std::runtime_error naming the path and
/// the system's reason when it cannot be opened or read.
std::string ReadWholeFile(const std::string& path);
