// Rate fields: any rate two readings can give is finite and not negative, and its field is at
// least five characters, right-aligned, digits with one unit letter at most, with the unit the
// thresholds choose and the number within half a unit of the rate; up to 1024G the field is
// exactly five characters, so the rate row is 15.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "stats/ifstats.h"

namespace {

constexpr double kKilo = 1024.0;
constexpr double kMega = 1048576.0;
constexpr double kGiga = 1073741824.0;

// The comparisons are strict, so a threshold value keeps the smaller unit: exactly 1024 is shown
// as 1024 without a letter, and exactly 1048576 as 1024k. Negative values get unit 1.
double UnitFor(double value) {
  if (value > kGiga) return kGiga;
  if (value > kMega) return kMega;
  if (value > kKilo) return kKilo;
  return 1;
}

void CheckField(double value) {
  const std::string field = FormatRate(value);
  Check(field.size() >= 5, "a rate field is at least five characters");
  const size_t start = field.find_first_not_of(' ');
  Check(start != std::string::npos, "a rate field is not all blanks");
  // Blanks only fill a field up to five characters, so a field that begins with one must be
  // exactly five long.
  Check(start == 0 || field.size() == 5, "only a short number is padded");
  std::string number = field.substr(start);
  double unit = 1;
  // Another trailing letter is not stripped, and then fails the digit check below.
  switch (number.back()) {
    case 'k':
      unit = kKilo;
      break;
    case 'M':
      unit = kMega;
      break;
    case 'G':
      unit = kGiga;
      break;
    default:
      break;
  }
  if (unit != 1) number.pop_back();
  Check(!number.empty(), "a rate field has a number");
  // Index of the first digit: 1 behind a minus sign, else 0.
  const size_t digits = number.front() == '-' ? 1 : 0;
  Check(
      number.find_first_not_of("0123456789", digits) == std::string::npos && number.size() > digits,
      "the number is decimal digits");
  // A lone 0 passes, also behind a sign; 07 does not.
  Check(number.size() == digits + 1 || number[digits] != '0', "no leading zeros");
  Check(unit == UnitFor(value), "the unit is the one the thresholds choose");
  const double shown = std::strtod(number.c_str(), nullptr);
  // A tie may go either way: 1536 is 1.5k, so both 1k and 2k pass.
  Check(std::fabs(shown - value / unit) <= 0.5, "the number is the rate rounded");
  if (value >= 0 && value <= 1024 * kGiga) Check(field.size() == 5, "five characters to 1024G");
  if (value >= 0) Check(digits == 0, "no sign before a rate that is not negative");
}

TIfCounters Reading(FuzzedDataProvider& provider) {
  TIfCounters reading;
  reading.RxBytes = provider.ConsumeIntegral<int64_t>();
  reading.TxBytes = provider.ConsumeIntegral<int64_t>();
  reading.RxPackets = provider.ConsumeIntegral<int64_t>();
  reading.TxPackets = provider.ConsumeIntegral<int64_t>();
  reading.Seconds = provider.ConsumeIntegral<int32_t>();
  reading.Millis = provider.ConsumeIntegralInRange<int32_t>(0, 999);
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const double value = provider.ConsumeFloatingPoint<double>();
  CheckField(value);
  CheckField(std::fabs(value));
  // The range straddles 1024G, the last value whose field must be five characters.
  CheckField(provider.ConsumeFloatingPointInRange<double>(0, 2048 * kGiga));

  // The two readings are unrelated, so counters and clock may run backwards or stand still between
  // them, and the rates must still be finite and not negative.
  const TIfCounters last = Reading(provider);
  const TIfCounters now = Reading(provider);
  for (bool packets : {false, true}) {
    const TIfRates rates = IntervalRates(last, now, packets);
    for (double rate : {rates.Rx, rates.Tx}) {
      Check(std::isfinite(rate) && rate >= 0, "a rate is finite and not negative");
      CheckField(rate);
    }
    const std::string row = FormatRateLine(rates);
    Check(row.rfind("r:", 0) == 0, "the row begins with r:");
    Check(row.size() >= 15, "the row is at least 15 characters");
    if (rates.Rx <= 1024 * kGiga && rates.Tx <= 1024 * kGiga) {
      // Two characters of r: and five of the first field put the separator at 7; its three and the
      // second field's five make 15.
      Check(row.size() == 15 && row.substr(7, 3) == " t:", "the 15-character row");
    }
  }
  return 0;
}
