#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

/// The kind of an answer: selects the rule that IsValidInput applies to a non-empty text.
enum InputKind : uint8_t {
  ikAny = 0,
  ikAlpha = 1,
  ikHostChars = 2,
  ikPrintable = 3,
  ikFloat = 4,
  ikInteger = 5,
  ikAddress = 7,
  ikDomainName = 9,
  ikEmail = 11,
  ikTimeZone = 12,
};

inline constexpr std::string_view AlphaChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
inline constexpr std::string_view HostChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.";

/// The 32 timezone names offered to the operator, in the order shown ("CST" stands twice).
extern const std::array<std::string_view, 32> TimeZoneNames;

/// True when every character of text occurs in charSet (true for an empty text).
bool AllCharsInSet(std::string_view text, std::string_view charSet);

/// True when text is acceptable for kind; an empty text is acceptable exactly when !required.
bool IsValidInput(std::string_view text, InputKind kind, bool required);

/// True when text holds a blank or a control character (codes 0 to 31 and 127): such a text cannot
/// stand as one field of a configuration line whose fields are separated by blanks.
bool HoldsBlankOrControl(std::string_view text);

/// A calendar date and time of day, no timezone attached.
struct TDateTime {
  int Year = 1970, Month = 1, Day = 1;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

/// Reads "MM/DD/YYYY HH:MM:SS" (one or two digits except the four-digit year); nullopt when the
/// text is not of that form or not a valid Gregorian date and 24-hour time.
std::optional<TDateTime> ParseDateTime(std::string_view text);

/// Seconds from 1970-01-01 00:00:00 on the same clock, in 64 bits (no 2038 wrap).
int64_t DateTimeToEpochSeconds(const TDateTime& value);

/// "5-1-06 09:03" style: day-month-two-digit-year, then " HH:MM" unless the time is 00:00:00.
std::string ShowCurrentDateTime(const std::tm& localTime);
