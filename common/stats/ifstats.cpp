#include "stats/ifstats.h"

#include <array>
#include <charconv>
#include <cmath>
#include <ctime>

#include "stats/proc_file.h"
#include "stats/text_scan.h"

namespace {

// The receive side holds bytes, packets and six more numbers, then the transmit side begins; a
// line that does not give all ten is no reading (it would look like counters going back to 0).
bool ParseCounterFields(std::string_view fields, TIfCounters& counters) {
  std::array<int64_t, 10> numbers{};
  for (int64_t& number : numbers) {
    if (!TakeInt64(fields, number)) return false;
  }
  counters.RxBytes = numbers[0];
  counters.RxPackets = numbers[1];
  counters.TxBytes = numbers[8];
  counters.TxPackets = numbers[9];
  return true;
}

double Difference(int64_t last, int64_t now) {
  if (now <= last) return 0;
  return static_cast<double>(static_cast<uint64_t>(now) - static_cast<uint64_t>(last));
}

}  // namespace

bool ParseIfCounters(std::string_view procNetDev, std::string_view name, TIfCounters& counters) {
  bool found = false;
  for (std::string_view line; TakeLine(procNetDev, line);) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || TrimBlanks(line.substr(0, colon)) != name) continue;
    if (ParseCounterFields(TrimBlanks(line.substr(colon + 1)), counters)) found = true;
  }
  return found;
}

bool ReadIfCounters(std::string_view name, TIfCounters& counters) {
  static TProcFile file("/proc/net/dev");
  std::string_view text = file.Read();
  TIfCounters reading = counters;
  if (!ParseIfCounters(text, name, reading)) return false;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The stamp keeps 32 bits of seconds; differences are taken modulo 2^32, so they stay right
  // when that count wraps.
  reading.Seconds = static_cast<int32_t>(now.tv_sec);
  reading.Millis = static_cast<int32_t>(now.tv_nsec / 1000000);
  counters = reading;
  return true;
}

TIfRates IntervalRates(const TIfCounters& last, const TIfCounters& now, bool packets) {
  // An unstamped record was never filled in: counters since the epoch are no rate.
  if (last.Seconds == 0 && last.Millis == 0) return {};
  auto seconds = static_cast<int32_t>(static_cast<uint32_t>(now.Seconds) -
                                      static_cast<uint32_t>(last.Seconds));
  int64_t elapsed = static_cast<int64_t>(seconds) * 1000 + (now.Millis - last.Millis);
  double interval = static_cast<double>(elapsed) / 1000;
  if (!(interval > 0)) return {};
  if (packets) {
    return {Difference(last.RxPackets, now.RxPackets) / interval,
            Difference(last.TxPackets, now.TxPackets) / interval};
  }
  return {Difference(last.RxBytes, now.RxBytes) / interval,
          Difference(last.TxBytes, now.TxBytes) / interval};
}

std::string FormatRate(double value) {
  const char* suffix = "";
  if (value > 1073741824.0) {
    value /= 1073741824.0;
    suffix = "G";
  } else if (value > 1048576.0) {
    value /= 1048576.0;
    suffix = "M";
  } else if (value > 1024.0) {
    value /= 1024.0;
    suffix = "k";
  }
  double whole = std::round(value);
  if (whole == 0) whole = 0;  // no "-0" for a small negative value
  std::array<char, 400> digits{};
  auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), whole,
                                    std::chars_format::fixed, 0);
  std::string text(digits.data(), error == std::errc() ? end : digits.data());
  text += suffix;
  if (text.size() < 5) text.insert(0, 5 - text.size(), ' ');
  return text;
}

std::string FormatRateLine(const TIfRates& rates) {
  return "r:" + FormatRate(rates.Rx) + " t:" + FormatRate(rates.Tx);
}

std::string FormatRates(std::string_view name, bool packets, TIfCounters& last) {
  TIfCounters now;
  if (!ReadIfCounters(name, now)) return FormatRateLine({});
  TIfRates rates = IntervalRates(last, now, packets);
  last = now;
  return FormatRateLine(rates);
}
