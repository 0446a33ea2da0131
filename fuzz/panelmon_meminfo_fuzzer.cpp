// Memory in use from /proc/meminfo text: any text gives nothing or a percentage, and a sane pair
// of MemTotal and MemAvailable lines (in front of any text) gives 100 * (total - available) /
// total rounded ties to even. The sysinfo() figures, within what a kernel reports, do the same.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "stats/sysstats.h"

namespace {

void CheckRange(std::optional<int> percent) {
  Check(!percent || (*percent >= 0 && *percent <= 100), "a memory figure is 0 to 100 %");
}

int Expected(int64_t used, int64_t total) {
  return static_cast<int>(
      std::nearbyint(100.0L * static_cast<long double>(used) / static_cast<long double>(total)));
}

void CheckSysinfo(FuzzedDataProvider& provider) {
  // The kernel counts in 32-bit units on the appliance, and its unit is 1 or a page size.
  TSysMemory memory;
  memory.Total = provider.ConsumeIntegral<uint32_t>();
  memory.Free = provider.ConsumeIntegralInRange<uint64_t>(0, memory.Total);
  memory.Buffers = provider.ConsumeIntegralInRange<uint64_t>(0, memory.Total - memory.Free);
  memory.MemUnit = provider.PickValueInArray<uint32_t>({0, 1, 1024, 4096, 65536});
  const std::optional<int> percent = MemPercentFromSysinfo(memory);
  CheckRange(percent);
  if (memory.Total == 0) {
    Check(!percent, "no total memory gives no figure");
  } else {
    const auto used = static_cast<int64_t>(memory.Total - memory.Free - memory.Buffers);
    Check(percent == Expected(used, static_cast<int64_t>(memory.Total)),
          "sysinfo: 100 * (total - free - buffers) / total");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const int64_t total = provider.ConsumeIntegral<int64_t>();
  const int64_t available = provider.ConsumeIntegral<int64_t>();
  const bool availableFirst = provider.ConsumeBool();
  CheckSysinfo(provider);
  const std::string text = provider.ConsumeRemainingBytesAsString();

  CheckRange(MemPercentFromMeminfo(text));

  const std::string totalLine = "MemTotal:       " + std::to_string(total) + " kB\n";
  const std::string availableLine = "MemAvailable:   " + std::to_string(available) + " kB\n";
  const std::string pair =
      availableFirst ? availableLine + "Buffers: 1 kB\n" + totalLine : totalLine + availableLine;
  const std::optional<int> percent = MemPercentFromMeminfo(pair + text);
  CheckRange(percent);
  if (total <= 0) {
    Check(!percent, "a total that is not positive gives no figure");
  } else if (available >= 0 && available <= total) {
    Check(percent == Expected(total - available, total), "100 * (total - available) / total");
  } else if (available > total) {
    Check(percent == 0, "more available than total: nothing in use");
  }
  return 0;
}
