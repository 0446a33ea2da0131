#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// The processor time counters of the aggregate cpu line of /proc/stat, in clock ticks. Fields the
/// line does not have (older kernels write four numbers) are 0. Guest time is already inside User
/// and Nice, so it is not kept.
struct TCpuTimes {
  int64_t User = 0, Nice = 0, System = 0, Idle = 0, IoWait = 0, Irq = 0, SoftIrq = 0, Steal = 0;
};

/// The memory figures of sysinfo(), in units of MemUnit bytes (the share in use needs no unit).
struct TSysMemory {
  uint64_t Total = 0, Free = 0, Buffers = 0;
  uint32_t MemUnit = 1;
};

/// A word and at least four numbers; nothing when the line does not have them.
std::optional<TCpuTimes> ParseCpuTimes(std::string_view firstLine);

/// The first line of /proc/stat (under PANELMON_ROOT) parsed; throws std::runtime_error when the
/// file cannot be read.
std::optional<TCpuTimes> ReadCpuTimes();

/// Busy share of the interval in whole percent: busy is user, nice, system, irq, softirq and steal
/// time, idle is idle and I/O wait time. A counter that went back adds nothing for the interval;
/// an interval without ticks is 0.
int CpuPercent(const TCpuTimes& prev, const TCpuTimes& cur);

/// 100 * used / total rounded ties to even and held within 0..100; nothing when total is not
/// positive.
std::optional<int> UsedPercent(int64_t used, int64_t total);

/// Used memory from /proc/meminfo text: MemTotal - MemAvailable, 100 when MemAvailable is negative;
/// nothing when either is missing or MemTotal is not positive.
std::optional<int> MemPercentFromMeminfo(std::string_view meminfo);

/// Used memory from sysinfo() figures: total - free - buffers, 0 when free and buffers cover the
/// total; nothing when the total is 0.
std::optional<int> MemPercentFromSysinfo(const TSysMemory& memory);

/// Memory in use from /proc/meminfo (under PANELMON_ROOT), or from sysinfo() when the file cannot
/// be read or has no MemAvailable; nothing when neither gives a figure.
std::optional<int> ReadMemPercent();

/// A percentage right-aligned in three columns, "--" when there is none.
std::string PercentField(std::optional<int> percent);

/// "CPU: " + the field + "%     ".
std::string CpuRow(std::optional<int> percent);

/// "RAM: " + the field + "% used  ".
std::string RamRow(std::optional<int> percent);
