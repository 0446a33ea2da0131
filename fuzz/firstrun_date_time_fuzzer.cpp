// The date-time answer: whatever ParseDateTime accepts is a valid Gregorian date and 24-hour time
// that prints back to a text it reads the same way, and its epoch seconds agree with the C
// library's timegm(); every valid date and time, in every padding the form allows, is accepted.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "validation.h"

namespace {

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int MonthDays(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

bool SameValue(const TDateTime& a, const TDateTime& b) {
  return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour &&
         a.Minute == b.Minute && a.Second == b.Second && a.Millisecond == b.Millisecond;
}

std::string Number(int value, bool padded) {
  char text[16];
  std::snprintf(text, sizeof text, padded ? "%02d" : "%d", value);
  return text;
}

std::string Format(const TDateTime& value, unsigned padding) {
  char year[8];
  std::snprintf(year, sizeof year, "%04d", value.Year);
  return Number(value.Month, padding & 1) + "/" + Number(value.Day, padding & 2) + "/" + year +
         " " + Number(value.Hour, padding & 4) + ":" + Number(value.Minute, padding & 8) + ":" +
         Number(value.Second, padding & 16);
}

void CheckEpoch(const TDateTime& value) {
  std::tm fields{};
  fields.tm_year = value.Year - 1900;
  fields.tm_mon = value.Month - 1;
  fields.tm_mday = value.Day;
  fields.tm_hour = value.Hour;
  fields.tm_min = value.Minute;
  fields.tm_sec = value.Second;
  const time_t expected = timegm(&fields);
  Check(DateTimeToEpochSeconds(value) == static_cast<int64_t>(expected),
        "epoch seconds agree with timegm");
}

void CheckAccepted(const TDateTime& value, std::string_view text) {
  Check(value.Year >= 1 && value.Year <= 9999, "a four-digit year from 1");
  Check(value.Month >= 1 && value.Month <= 12, "month 1 to 12");
  Check(value.Day >= 1 && value.Day <= MonthDays(value.Year, value.Month), "day within its month");
  Check(value.Hour >= 0 && value.Hour <= 23, "hour 0 to 23");
  Check(value.Minute >= 0 && value.Minute <= 59, "minute 0 to 59");
  Check(value.Second >= 0 && value.Second <= 59, "second 0 to 59");
  Check(value.Millisecond == 0, "the form has no milliseconds");
  Check(text.size() >= 14 && text.size() <= 19, "the form is 14 to 19 characters");
  const std::optional<TDateTime> again = ParseDateTime(Format(value, 31));
  Check(again && SameValue(*again, value), "a parsed value prints back to the same value");
  CheckEpoch(value);
}

// A valid value drawn from the input's bytes, in one of the 32 paddings of the form. Century
// years and month ends are drawn often: that is where calendar rules go wrong.
void CheckGenerated(const uint8_t* data, size_t size) {
  if (size < 8) return;
  TDateTime value;
  value.Year = 1 + (data[0] | data[1] << 8) % 9999;
  if (data[7] & 0x20) value.Year = value.Year / 100 * 100 + 100;
  if (data[7] & 0x40) value.Year = value.Year / 400 * 400 + 400;
  if (value.Year > 9999) value.Year = 9600;
  value.Month = 1 + data[2] % 12;
  const int days = MonthDays(value.Year, value.Month);
  value.Day = data[3] & 0x80 ? days : 1 + data[3] % days;
  value.Hour = data[4] % 24;
  value.Minute = data[5] % 60;
  value.Second = data[6] % 60;
  const std::string text = Format(value, data[7]);
  const std::optional<TDateTime> parsed = ParseDateTime(text);
  Check(parsed && SameValue(*parsed, value), "every valid date and time is accepted as written");
  CheckEpoch(value);

  TDateTime pastMonthEnd = value;
  pastMonthEnd.Day = days + 1;
  Check(!ParseDateTime(Format(pastMonthEnd, data[7])), "no day past the month's last");
  TDateTime leapDay = value;
  leapDay.Month = 2;
  leapDay.Day = 29;
  Check(ParseDateTime(Format(leapDay, data[7])).has_value() == IsLeap(value.Year),
        "29 February only in leap years");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const std::optional<TDateTime> value = ParseDateTime(text)) CheckAccepted(*value, text);
  CheckGenerated(data, size);
  return 0;
}
