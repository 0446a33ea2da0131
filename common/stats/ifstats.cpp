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

// Below this a double's whole part fits an int64_t, and so does the whole part plus one.
constexpr double kIntegerRange = 9.2e18;

// value rounded to the nearest whole number, halves away from zero, in decimal without a point;
// never "-0". Rates of any interface are far inside the integer range: their figures are made
// with integer arithmetic, which touches none of the program's floating-point formatting (its
// code and tables are as large as the daemon's own); only a value beyond it goes there.
std::string WholeNumberText(double value) {
  if (value > -kIntegerRange && value < kIntegerRange) {
    int64_t whole = static_cast<int64_t>(value);  // toward zero
    // Exact: whole is 0, or within a factor of two of value.
    const double rest = value - static_cast<double>(whole);
    if (rest >= 0.5) ++whole;
    if (rest <= -0.5) --whole;
    char digits[24];
    char* end = digits + sizeof digits;
    char* at = end;
    uint64_t magnitude =
        whole < 0 ? 0 - static_cast<uint64_t>(whole) : static_cast<uint64_t>(whole);
    do {
      *--at = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude > 0);
    if (whole < 0) *--at = '-';
    return std::string(at, end);
  }
  double whole = std::round(value);
  std::array<char, 400> digits{};
  auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), whole,
                                    std::chars_format::fixed, 0);
  return std::string(digits.data(), error == std::errc() ? end : digits.data());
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
  std::string_view text = ProcNetDev().Read();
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
  std::string text = WholeNumberText(value);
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
