#include "screens/firmware_version.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "paths.h"

namespace {

// Owns the descriptor until it is closed on purpose, so that a failing close can be reported.
class TOpenFile {
 public:
  explicit TOpenFile(int fd) : Fd_(fd) {}
  ~TOpenFile() {
    if (Fd_ >= 0) close(Fd_);
  }
  TOpenFile(const TOpenFile&) = delete;
  TOpenFile& operator=(const TOpenFile&) = delete;
  int Get() const { return Fd_; }
  bool Close() {
    int fd = Fd_;
    Fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int Fd_;
};

std::optional<std::string> ReadFirstLine(const std::string& path) {
  TOpenFile file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) return std::nullopt;
  std::string line;
  std::array<char, 256> chunk{};
  for (;;) {
    ssize_t got = read(file.Get(), chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    std::string_view piece(chunk.data(), static_cast<size_t>(got));
    size_t lineEnd = piece.find('\n');
    line.append(piece.substr(0, lineEnd));
    if (lineEnd != std::string_view::npos) break;
  }
  if (!file.Close()) return std::nullopt;
  return line;
}

}  // namespace

std::string ReadFirmwareVersion() {
  std::optional<std::string> line = ReadFirstLine(PanelPath("/etc/quarra/image_version"));
  return line ? "2.00." + *line : "*Error*";
}
