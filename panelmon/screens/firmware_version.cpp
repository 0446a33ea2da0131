#include "screens/firmware_version.h"

#include <fcntl.h>

#include <array>
#include <optional>
#include <string_view>

#include "panel/lcd_display.h"
#include "stats/stats_root.h"
#include "util/file_io.h"

namespace {

constexpr std::string_view kPrefix = "2.00.";
// What row 2 has left after the prefix; one byte more holds the carriage return of a line written
// on another system.
constexpr size_t kLineCells = kRowCells - kPrefix.size();
constexpr size_t kReadLimit = kLineCells + 1;

// Reads no more than row 2 can show, so that a huge file (or one linked to /dev/zero) costs
// nothing and the line is cut rather than wrapped into row 1.
std::optional<std::string> ReadFirstLine(const std::string& path) {
  TFileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.IsOpen()) return std::nullopt;
  std::array<char, kReadLimit> head{};
  const ssize_t used = ReadUpTo(file.Get(), head.data(), head.size(), '\n');
  // A failing close is a failed read too.
  if (!file.Close() || used < 0) return std::nullopt;
  std::string_view line(head.data(), static_cast<size_t>(used));
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line.substr(0, kLineCells));
}

}  // namespace

std::string ReadFirmwareVersion() {
  // Under PANELMON_ROOT, as the daemon's other fixed paths.
  std::optional<std::string> line =
      ReadFirstLine(std::string(StatsRoot()) + "/etc/quarra/image_version");
  return line ? std::string(kPrefix) + *line : "*Error*";
}
