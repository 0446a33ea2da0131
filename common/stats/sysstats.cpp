#include "stats/sysstats.h"

#include <sys/sysinfo.h>

#include <array>
#include <stdexcept>

#include "stats/proc_file.h"
#include "stats/text_scan.h"

namespace {

// Made as the program starts (see ProcNetDev).
TProcFile StatFile("/proc/stat");
TProcFile MeminfoFile("/proc/meminfo");

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Ticks booked to one counter over the interval; a counter that went back books none.
long double Advance(int64_t prev, int64_t cur) {
  if (cur <= prev) return 0;
  // Subtracting as unsigned keeps the widest gap exact: from INT64_MIN to INT64_MAX is 2^64 - 1,
  // which a signed subtraction could not hold.
  return static_cast<long double>(static_cast<uint64_t>(cur) - static_cast<uint64_t>(prev));
}

// The nearest whole number, a tie to the even one, for the shares of 0 to 100 that are rounded
// here: in integers, without the mathematics library (a page of its own for this one call).
int RoundTiesToEven(long double value) {
  const auto whole = static_cast<int64_t>(value);  // toward zero
  const long double rest = value - static_cast<long double>(whole);
  int64_t rounded = whole;
  if (rest > 0.5L || (rest == 0.5L && whole % 2 != 0)) ++rounded;
  if (rest < -0.5L || (rest == -0.5L && whole % 2 != 0)) --rounded;
  return static_cast<int>(rounded);
}

std::optional<int64_t> MeminfoValue(std::string_view meminfo, std::string_view key) {
  for (std::string_view line; TakeLine(meminfo, line);) {
    size_t colon = line.find(':');
    // The trimmed key has to match whole, so "MemTotalX" is passed over in a search for
    // "MemTotal".
    if (colon == std::string_view::npos || TrimBlanks(line.substr(0, colon)) != key) continue;
    std::string_view rest = line.substr(colon + 1);
    int64_t value = 0;
    if (TakeInt64(rest, value)) return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<TCpuTimes> ParseCpuTimes(std::string_view firstLine) {
  while (!firstLine.empty() && IsBlank(firstLine.front())) firstLine.remove_prefix(1);
  size_t wordEnd = 0;
  while (wordEnd < firstLine.size() && !IsBlank(firstLine[wordEnd])) ++wordEnd;
  if (wordEnd == 0) return std::nullopt;
  // The first word is dropped without being compared with "cpu"; it only has to be there.
  firstLine.remove_prefix(wordEnd);

  std::array<int64_t, 8> numbers{};
  size_t count = 0;
  while (count < numbers.size() && TakeInt64(firstLine, numbers[count])) ++count;
  // Counting stops at the first thing that is not a number, and the zeroed array supplies the
  // fields after it. User, nice, system and idle are the least a load can be worked out from.
  if (count < 4) return std::nullopt;
  return TCpuTimes{numbers[0], numbers[1], numbers[2], numbers[3],
                   numbers[4], numbers[5], numbers[6], numbers[7]};
}

std::optional<TCpuTimes> ReadCpuTimes() {
  std::string_view firstLine = StatFile.Read();
  return ParseCpuTimes(firstLine.substr(0, firstLine.find('\n')));
}

int CpuPercent(const TCpuTimes& prev, const TCpuTimes& cur) {
  long double busy = Advance(prev.User, cur.User) + Advance(prev.Nice, cur.Nice) +
                     Advance(prev.System, cur.System) + Advance(prev.Irq, cur.Irq) +
                     Advance(prev.SoftIrq, cur.SoftIrq) + Advance(prev.Steal, cur.Steal);
  long double idle = Advance(prev.Idle, cur.Idle) + Advance(prev.IoWait, cur.IoWait);
  // Without this an interval with no ticks would divide 0 by 0 and convert a NaN to int.
  if (busy + idle <= 0) return 0;
  return 100 - RoundTiesToEven(100.0L * idle / (busy + idle));
}

std::optional<int> UsedPercent(int64_t used, int64_t total) {
  if (total <= 0) return std::nullopt;
  if (used <= 0) return 0;
  if (used >= total) return 100;
  return RoundTiesToEven(100.0L * static_cast<long double>(used) / static_cast<long double>(total));
}

std::optional<int> MemPercentFromMeminfo(std::string_view meminfo) {
  std::optional<int64_t> total = MeminfoValue(meminfo, "MemTotal");
  std::optional<int64_t> available = MeminfoValue(meminfo, "MemAvailable");
  if (!total || !available) return std::nullopt;
  // total - available would overflow for figures near the ends of the range; a negative
  // availability means more in use than there is, and the difference is taken only once it
  // fits.
  if (*total <= 0) return std::nullopt;
  if (*available < 0) return 100;
  if (*available >= *total) return 0;
  // Here available lies in 0..total - 1, so the difference is at least 1 and cannot overflow.
  return UsedPercent(*total - *available, *total);
}

std::optional<int> MemPercentFromSysinfo(const TSysMemory& memory) {
  // Only the ratio is shown, so the amounts are compared in the kernel's own unit: multiplying
  // them out could pass 64 bits.
  if (memory.Total == 0) return std::nullopt;
  // The order matters: the first test ensures that Total - Free cannot wrap in the second. With
  // 1000 total, 900 free and 200 in buffers, 200 covers the remaining 100 and the result is 0.
  if (memory.Free >= memory.Total || memory.Buffers >= memory.Total - memory.Free) return 0;
  uint64_t used = memory.Total - memory.Free - memory.Buffers;
  return RoundTiesToEven(100.0L * static_cast<long double>(used) /
                         static_cast<long double>(memory.Total));
}

std::optional<int> ReadMemPercent() {
  try {
    if (std::optional<int> percent = MemPercentFromMeminfo(MeminfoFile.Read())) return percent;
  } catch (const std::runtime_error&) {
    // An unreadable meminfo leaves sysinfo() as the source.
  }
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return std::nullopt;
  return MemPercentFromSysinfo({info.totalram, info.freeram, info.bufferram, info.mem_unit});
}

std::string PercentField(std::optional<int> percent) {
  std::string text = percent ? std::to_string(*percent) : "--";
  // The length test also guards the unsigned subtraction, which would wrap for a text longer than
  // three characters.
  if (text.size() < 3) text.insert(0, 3 - text.size(), ' ');
  return text;
}

std::string CpuRow(std::optional<int> percent) {
  return "CPU: " + PercentField(percent) + "%     ";
}

std::string RamRow(std::optional<int> percent) {
  return "RAM: " + PercentField(percent) + "% used  ";
}
