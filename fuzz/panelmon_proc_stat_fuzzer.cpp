// The cpu line of /proc/stat: a line of a word and four to eight numbers reads back exactly (the
// missing ones 0), any line either parses or gives nothing, and the busy share of any two
// readings is a percentage: all 100 when only busy time advanced, 0 when only idle time did.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "stats/sysstats.h"

namespace {

TCpuTimes Times(const std::array<int64_t, 8>& n) {
  return {n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7]};
}

bool Same(const TCpuTimes& a, const TCpuTimes& b) {
  return a.User == b.User && a.Nice == b.Nice && a.System == b.System && a.Idle == b.Idle &&
         a.IoWait == b.IoWait && a.Irq == b.Irq && a.SoftIrq == b.SoftIrq && a.Steal == b.Steal;
}

void CheckPercent(const TCpuTimes& prev, const TCpuTimes& cur) {
  const int percent = CpuPercent(prev, cur);
  Check(percent >= 0 && percent <= 100, "the busy share is 0 to 100");
}

// Whether the field can move on by step without leaving the 64-bit range.
bool CanAdvance(int64_t value, int64_t step) { return value <= INT64_MAX - step; }

void CheckOneSided(const TCpuTimes& base, int64_t step) {
  if (step <= 0) return;
  TCpuTimes busy = base;
  if (CanAdvance(busy.User, step) && CanAdvance(busy.Steal, step)) {
    busy.User += step;
    busy.Steal += step;
    Check(CpuPercent(base, busy) == 100, "only busy time advanced: 100 %");
  }
  TCpuTimes idle = base;
  if (CanAdvance(idle.Idle, step) && CanAdvance(idle.IoWait, step)) {
    idle.Idle += step;
    idle.IoWait += step;
    Check(CpuPercent(base, idle) == 0, "only idle time advanced: 0 %");
  }
  Check(CpuPercent(base, base) == 0, "no ticks: 0 %");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  std::array<int64_t, 8> numbers{};
  for (int64_t& number : numbers) number = provider.ConsumeIntegral<int64_t>();
  const size_t count = provider.ConsumeIntegralInRange<size_t>(4, 8);
  const int64_t step = provider.ConsumeIntegral<int64_t>();
  const std::string text = provider.ConsumeRemainingBytesAsString();
  const std::string firstLine = text.substr(0, text.find('\n'));

  std::string line = "cpu ";
  std::array<int64_t, 8> expected{};
  for (size_t i = 0; i < count; ++i) {
    line += " " + std::to_string(numbers[i]);
    expected[i] = numbers[i];
  }
  const std::optional<TCpuTimes> written = ParseCpuTimes(line);
  Check(written && Same(*written, Times(expected)), "a cpu line reads back");
  CheckOneSided(Times(numbers), step);
  CheckPercent(Times(expected), Times(numbers));

  if (const std::optional<TCpuTimes> parsed = ParseCpuTimes(firstLine)) {
    CheckPercent(*parsed, Times(numbers));
    CheckPercent(Times(numbers), *parsed);
    CheckOneSided(*parsed, step);
  }
  return 0;
}
