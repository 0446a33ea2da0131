#pragma once

#include <string>
#include <string_view>

/// Owns one open file descriptor (or none, -1) and closes it when destroyed.
class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd = -1) : Fd_(fd) {}
  ~TFileDescriptor();
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;

  int Get() const { return Fd_; }
  bool IsOpen() const { return Fd_ >= 0; }
  /// Closes now and gives close's result: a delayed write error (NFS and the like) shows here.
  int Close();

 private:
  int Fd_;
};

/// Reads the file at path to its end into content. False, with the reason in errno, when it cannot
/// be opened or read. Reads to the end rather than trusting the size: /proc files report none.
bool TryReadWholeFile(const std::string& path, std::string& content);

/// Writes all of content to fd, past short writes and interruptions. False, with the reason in
/// errno, on a failed write.
bool WriteAll(int fd, std::string_view content);
