/*
 * Decides whether a typed answer is acceptable for its kind, and converts typed dates to epoch
 * seconds and clock times to display text. IsValidInput settles the empty text first, then hands
 * over to one rule per kind; addresses, domain names and time zones are judged by the
 * configuration's own parsers. Dates go through ParseDateTime, whose range checks
 * DateTimeToEpochSeconds relies on. The conversion is pure arithmetic and uses no time zone.
 */
#include "validation.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>

#include "config_values.h"

// GMT+n stands at index 1 + n and GMT-n at 13 + n, so GMT+5 is at 6 and GMT-5 at 18.
const std::array<std::string_view, 32> TimeZoneNames = {
    "CST",    "GMT",    "GMT+1", "GMT+2",  "GMT+3",  "GMT+4",  "GMT+5", "GMT+6",
    "GMT+7",  "GMT+8",  "GMT+9", "GMT+10", "GMT+11", "GMT+12", "GMT-1", "GMT-2",
    "GMT-3",  "GMT-4",  "GMT-5", "GMT-6",  "GMT-7",  "GMT-8",  "GMT-9", "GMT-10",
    "GMT-11", "GMT-12", "UTC",   "CST",    "EDT",    "EST",    "MST",   "PST",
};

namespace {

// Both limits are inclusive and count the whole text with its '@'; "a@b" just reaches the lower
// one.
constexpr size_t MinEmailLength = 3;
constexpr size_t MaxEmailLength = 998;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsPrintable(char c) { return c >= ' ' && c <= '~'; }

// Optional sign, then what from_chars takes; from_chars itself refuses a leading '+'.
template <typename TNumber>
bool ConvertsWhole(std::string_view text, TNumber& value) {
  // After a '+' is dropped, from_chars would accept a '-', so "+-7" has to be refused here. A lone
  // "+" becomes empty and fails below.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false;
  }
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Both parts matter: "2147483648" sets an error for int32_t, while "12a" converts but stops at
  // the 'a'.
  return ec == std::errc() && ptr == end;
}

bool IsFloat(std::string_view text) {
  // from_chars also reads "inf" and "nan", which are not numbers an operator writes with a
  // decimal point.
  std::string_view digits = text;
  // Only the copy loses its sign; ConvertsWhole gets the full text and handles the sign itself.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !(IsDigit(digits.front()) || digits.front() == '.')) return false;
  double value = 0;
  return ConvertsWhole(text, value) && std::isfinite(value);
}

bool IsInteger(std::string_view text) {
  int32_t value = 0;
  return ConvertsWhole(text, value);
}

// The configuration format's grammar: an answer of these kinds becomes a value of a
// configuration line, and what the reader refuses must not pass here.
bool IsAddress(std::string_view text) { return ParseMaskedAddress(text).has_value(); }

bool IsDomainName(std::string_view text) { return DomainNameFault(text).empty(); }

bool IsEmail(std::string_view text) {
  if (text.size() < MinEmailLength || text.size() > MaxEmailLength) return false;
  // Splits at the first '@', so "a@b@c" leaves "b@c" for the domain rule, which refuses it. An
  // empty user part passes, as in "@ab".
  const size_t at = text.find('@');
  if (at == std::string_view::npos) return false;
  const std::string_view user = text.substr(0, at);
  if (!user.empty() && user.back() == '.') return false;
  // required is true so that an empty domain, as in "ab@", fails.
  return IsValidInput(text.substr(at + 1), ikDomainName, true);
}

bool IsTimeZone(std::string_view text) { return !CanonicalTimeZoneName(text).empty(); }

// Reads minDigits..maxDigits decimal digits at text[pos], moving pos past them.
bool ReadNumber(std::string_view text, size_t& pos, size_t minDigits, size_t maxDigits,
                int& value) {
  // Stops at maxDigits even if more digits follow: "123/" with a maximum of 2 reads 12, and the
  // separator check then meets '3'. The callers' limit of four digits keeps value far from
  // overflow.
  size_t count = 0;
  value = 0;
  while (pos < text.size() && count < maxDigits && IsDigit(text[pos])) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++count;
  }
  return count >= minDigits;
}

bool ReadSeparator(std::string_view text, size_t& pos, char separator) {
  if (pos >= text.size() || text[pos] != separator) return false;
  ++pos;
  return true;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12, as it indexes the table. February 2000 has 29 days, February 1900 has
  // 28.
  return month == 2 && IsLeapYear(year) ? 29 : Days[month - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date, counting eras of 400 years.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Years are counted from March, which puts the leap day at the end; January and February belong
  // to the year before.
  year -= month <= 2 ? 1 : 0;
  // Rounds down for negative years too: -1 gives era -1, where plain division would give 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // March is month 0 here. April is 1, and (153 + 2) / 5 = 31 days precede it.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era has 146097 days, and 719468 lead from 0000-03-01 to the epoch. For 1970-01-01: era 4,
  // year 369 of it, day 306, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

}  // namespace

bool AllCharsInSet(std::string_view text, std::string_view charSet) {
  for (char c : text) {
    if (charSet.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool HoldsBlankOrControl(std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 128 up would be negative and pass for control codes without
    // this cast.
    const auto code = static_cast<unsigned char>(c);
    if (code <= ' ' || code == 127) return true;
  }
  return false;
}

bool IsValidInput(std::string_view text, InputKind kind, bool required) {
  if (text.empty()) return !required;
  switch (kind) {
    case ikAny:
      return true;
    case ikAlpha:
      return AllCharsInSet(text, AlphaChars);
    case ikHostChars:
      return AllCharsInSet(text, HostChars);
    case ikPrintable:
      for (char c : text) {
        if (!IsPrintable(c)) return false;
      }
      return true;
    case ikFloat:
      return IsFloat(text);
    case ikInteger:
      return IsInteger(text);
    case ikAddress:
      return IsAddress(text);
    case ikDomainName:
      return IsDomainName(text);
    case ikEmail:
      return IsEmail(text);
    case ikTimeZone:
      return IsTimeZone(text);
  }
  // No rule stands behind the unassigned codes, so nothing can be vouched for.
  return false;
}

std::optional<TDateTime> ParseDateTime(std::string_view text) {
  TDateTime value;
  size_t pos = 0;
  // The order is essential: each call continues at the pos the last one left, and && stops at the
  // first mismatch. The final comparison refuses trailing text.
  const bool wellFormed =
      ReadNumber(text, pos, 1, 2, value.Month) && ReadSeparator(text, pos, '/') &&
      ReadNumber(text, pos, 1, 2, value.Day) && ReadSeparator(text, pos, '/') &&
      ReadNumber(text, pos, 4, 4, value.Year) && ReadSeparator(text, pos, ' ') &&
      ReadNumber(text, pos, 1, 2, value.Hour) && ReadSeparator(text, pos, ':') &&
      ReadNumber(text, pos, 1, 2, value.Minute) && ReadSeparator(text, pos, ':') &&
      ReadNumber(text, pos, 1, 2, value.Second) && pos == text.size();
  if (!wellFormed) return std::nullopt;
  // The Gregorian calendar has no year 0.
  if (value.Year < 1 || value.Month < 1 || value.Month > 12) return std::nullopt;
  // The month has been checked by now, as DaysInMonth requires.
  if (value.Day < 1 || value.Day > DaysInMonth(value.Year, value.Month)) return std::nullopt;
  if (value.Hour > 23 || value.Minute > 59 || value.Second > 59) return std::nullopt;
  return value;
}

int64_t DateTimeToEpochSeconds(const TDateTime& value) {
  const int64_t days = DaysFromCivil(value.Year, value.Month, value.Day);
  const int64_t millis =
      ((int64_t{value.Hour} * 60 + value.Minute) * 60 + value.Second) * 1000 + value.Millisecond;
  // The time of day counts forward from midnight even before 1970: 12/31/1969 23:59:59 gives
  // -86400 + 86399 = -1.
  return days * 86400 + millis / 1000;
}

std::string ShowCurrentDateTime(const std::tm& localTime) {
  const int year = localTime.tm_year + 1900;
  // Adding 100 keeps the result in 0 to 99 for negative years as well; 2006 gives 6, printed as
  // "06".
  const int shortYear = (year % 100 + 100) % 100;
  char buffer[64];
  int length = std::snprintf(buffer, sizeof buffer, "%d-%d-%02d", localTime.tm_mday,
                             localTime.tm_mon + 1, shortYear);
  std::string shown(buffer, static_cast<size_t>(length));
  // Seconds count although they are not shown, so 00:00:30 prints " 00:00" and exact midnight
  // prints no time.
  if (localTime.tm_hour != 0 || localTime.tm_min != 0 || localTime.tm_sec != 0) {
    length =
        std::snprintf(buffer, sizeof buffer, " %02d:%02d", localTime.tm_hour, localTime.tm_min);
    shown.append(buffer, static_cast<size_t>(length));
  }
  return shown;
}
