#include "screens/firmware_version.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string_view>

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

// Row 2 has 40 cells and "2.00." takes five of them; one byte more holds the carriage return
// of a line written on another system.
constexpr size_t kLineCells = 35;
constexpr size_t kReadLimit = kLineCells + 1;

// Reads no more than row 2 can show, so that a huge file (or one linked to /dev/zero) costs
// nothing and the line is cut rather than wrapped into row 1.
std::optional<std::string> ReadFirstLine(const std::string& path) {
  TOpenFile file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) return std::nullopt;
  std::array<char, kReadLimit> head{};
  size_t used = 0;
  while (used < head.size()) {
    ssize_t got = read(file.Get(), head.data() + used, head.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
    if (std::string_view(head.data(), used).find('\n') != std::string_view::npos) break;
  }
  if (!file.Close()) return std::nullopt;
  std::string_view line(head.data(), used);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line.substr(0, kLineCells));
}

}  // namespace

std::string ReadFirmwareVersion() {
  std::optional<std::string> line = ReadFirstLine(PanelPath("/etc/quarra/image_version"));
  return line ? "2.00." + *line : "*Error*";
}
