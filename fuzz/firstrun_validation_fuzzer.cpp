// Every answer kind's rule, restated here from the validator's contract, must agree with
// IsValidInput on any text; an empty text is acceptable exactly when it is not required. The
// address and name kinds are the configuration format's grammar, restated from its contract.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "validation.h"

namespace {

// Runs each input through two independent checks. CheckKinds takes the raw bytes as one text,
// works out the expected answer for each assigned kind with the small rule functions, and compares
// it with IsValidInput; the rules share the character predicates and Every, and keep no state
// between inputs. Floats are the exception: CheckFloat tests acceptance and refusal separately
// instead of demanding equality with one rule. CheckDottedQuad then builds addresses from the
// first five bytes, since random text rarely looks like one. A mismatch ends the run through
// Check.
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHostChar(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '-' || c == '.'; }
bool IsPrintableChar(char c) { return c >= 0x20 && c <= 0x7e; }

// True for an empty text, so a caller that must refuse one has to test for that itself, as
// DecimalInteger and DomainRule do.
template <typename TPredicate>
bool Every(std::string_view text, TPredicate predicate) {
  for (char c : text) {
    if (!predicate(c)) return false;
  }
  return true;
}

// A sign, then decimal digits only; the value saturates well beyond the 32-bit range.
bool DecimalInteger(std::string_view text, int64_t& value) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A sign alone, such as "+", is empty by now and is refused; value is left unwritten on this
  // path.
  if (text.empty() || !Every(text, IsAsciiDigit)) return false;
  value = 0;
  // Once past 2^40 the value stops growing, so it never exceeds 10 * 2^40 + 9 and a long run of
  // digits cannot overflow int64_t. 4294967296 is still held exactly, and IntegerRule refuses it
  // as too large.
  for (char c : text) value = value > (int64_t{1} << 40) ? value : value * 10 + (c - '0');
  if (negative) value = -value;
  return true;
}

bool IntegerRule(std::string_view text) {
  int64_t value = 0;
  return DecimalInteger(text, value) && value >= INT32_MIN && value <= INT32_MAX;
}

// RFC 1123's labels: 1 to 63 letters, digits and inner hyphens, joined by dots; a final dot may
// end the name, which is at most 189 characters without it.
bool DomainRule(std::string_view text) {
  if (text.empty() || !Every(text, IsHostChar)) return false;
  if (text.size() > 1 && text.back() == '.') text.remove_suffix(1);
  if (text.size() > 189) return false;
  size_t start = 0;
  for (;;) {
    const size_t dot = std::min(text.find('.', start), text.size());
    const std::string_view label = text.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    if (dot == text.size()) return true;
    start = dot + 1;
  }
}

bool EmailRule(std::string_view text) {
  if (text.size() < 3 || text.size() > 998) return false;
  // Splitting at the first '@' leaves a second one in the domain part, where DomainRule refuses it
  // as no host character.
  const size_t at = text.find('@');
  if (at == std::string_view::npos) return false;
  // With '@' in first place there is no character before it to read, hence the test of at.
  if (at > 0 && text[at - 1] == '.') return false;
  return DomainRule(text.substr(at + 1));
}

// The zones the operator may choose, as the interview lists them: Greenwich with whole-hour
// offsets of 1 to 12 either way (no sign for none, no leading zero), UTC, and five American
// zones. Told apart by their letters only, whatever their case; not read from the validator's
// table.
bool SameLetters(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only the text is folded, so upper must already be in capitals. Folding by ASCII arithmetic
    // keeps the result independent of the locale.
    if (c != upper[i] && !(c >= 'a' && c <= 'z' && c - 'a' + 'A' == upper[i])) return false;
  }
  return true;
}

bool TimeZoneRule(std::string_view text) {
  for (std::string_view named : {"UTC", "GMT", "CST", "EDT", "EST", "MST", "PST"}) {
    if (SameLetters(text, named)) return true;
  }
  // Five or six characters leave exactly one or two after the sign, so text[3] and hours[0] below
  // exist.
  if (text.size() < 5 || text.size() > 6 || !SameLetters(text.substr(0, 3), "GMT")) return false;
  if (text[3] != '+' && text[3] != '-') return false;
  const std::string_view hours = text.substr(4);
  if (!Every(hours, IsAsciiDigit) || hours[0] == '0') return false;
  // "GMT+12" gives 1 * 10 + 2 = 12 and passes; "GMT-13" gives 13 and fails.
  const int value = hours.size() == 1 ? hours[0] - '0' : (hours[0] - '0') * 10 + (hours[1] - '0');
  return value >= 1 && value <= 12;
}

// 1 to maxDigits decimal digits, without a leading zero, of at most max.
bool PlainNumber(std::string_view text, size_t maxDigits, int max) {
  if (text.empty() || text.size() > maxDigits || !Every(text, IsAsciiDigit)) return false;
  if (text.size() > 1 && text[0] == '0') return false;
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value <= max;
}

// Four dot-separated numbers of 0 to 255, and their value.
bool DottedQuad(std::string_view text, uint32_t& value) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4) return false;
  value = 0;
  for (std::string_view part : parts) {
    if (!PlainNumber(part, 3, 255)) return false;
    value = value << 8 | static_cast<uint32_t>(std::stoi(std::string(part)));
  }
  return true;
}

// The canonical forms only: a dotted quad, then nothing, "/BITS" (0 to 32) or a dotted mask of
// one of the 33 prefix lengths.
bool AddressRule(std::string_view text) {
  const size_t slash = text.find('/');
  uint32_t address = 0;
  if (!DottedQuad(text.substr(0, slash), address)) return false;
  if (slash == std::string_view::npos) return true;
  const std::string_view mask = text.substr(slash + 1);
  if (mask.find('.') == std::string_view::npos) return PlainNumber(mask, 2, 32);
  uint32_t bits = 0;
  if (!DottedQuad(mask, bits)) return false;
  for (int length = 0; length <= 32; ++length) {
    if (bits == (length == 0 ? 0U : ~0U << (32 - length))) return true;
  }
  return false;
}

// Digits with an optional fraction and exponent: the plain forms an operator types.
bool PlainDecimal(std::string_view text) {
  size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  // Counted on both sides of the point together, so "5." and ".5" pass and "." does not.
  size_t digits = 0;
  while (pos < text.size() && IsAsciiDigit(text[pos])) ++pos, ++digits;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && IsAsciiDigit(text[pos])) ++pos, ++digits;
  }
  if (digits == 0) return false;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    size_t exponentDigits = 0;
    while (pos < text.size() && IsAsciiDigit(text[pos])) ++pos, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  // Anything left over refuses the text: "0x10" stops at the 'x'.
  return pos == text.size();
}

void CheckFloat(std::string_view text, bool accepted) {
  const std::string terminated(text);
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would be
  // mistaken for this call's.
  errno = 0;
  const double value = std::strtod(terminated.c_str(), &end);
  const bool wholeText = end == terminated.c_str() + terminated.size();
  // ERANGE can also mean underflow: for a text like "1e-999" the value is finite but not in range,
  // so refusing it is no failure here.
  const bool inRange = errno != ERANGE && std::isfinite(value);
  if (accepted) {
    Check(wholeText && std::isfinite(value), "an accepted float is a whole finite number");
    // strtod alone would let through leading blanks, hexadecimal, "inf" and "nan".
    Check(PlainDecimal(text), "an accepted float is digits, point and exponent only");
  } else if (PlainDecimal(text) && wholeText && inRange) {
    Check(false, "a plain finite decimal number is accepted as a float");
  }
}

void CheckKinds(std::string_view text) {
  // Covers the unassigned codes too, so the handling of empty texts is fixed for all 16.
  for (int code = 0; code < 16; ++code) {
    const auto kind = static_cast<InputKind>(code);
    const bool required = IsValidInput(text, kind, true);
    const bool optional = IsValidInput(text, kind, false);
    if (text.empty()) {
      Check(!required && optional, "an empty text is acceptable exactly when not required");
    } else {
      Check(required == optional, "a non-empty text does not depend on required");
    }
  }
  // The rules below hold for non-empty texts only; Every, for one, would say yes to an empty text
  // that a required answer refuses.
  if (text.empty()) return;

  const bool alpha = IsValidInput(text, ikAlpha, true);
  const bool hostChars = IsValidInput(text, ikHostChars, true);
  const bool printable = IsValidInput(text, ikPrintable, true);
  const bool domain = IsValidInput(text, ikDomainName, true);
  Check(IsValidInput(text, ikAny, true), "ikAny accepts every non-empty text");
  Check(alpha == Every(text, IsAsciiLetter), "ikAlpha is ASCII letters only");
  Check(hostChars == Every(text, IsHostChar), "ikHostChars is letters, digits, '-' and '.'");
  Check(printable == Every(text, IsPrintableChar), "ikPrintable is codes 32 to 126");
  Check(!alpha || hostChars, "letters are host characters");
  Check(!hostChars || printable, "host characters are printable");
  Check(domain == DomainRule(text), "ikDomainName rule");
  Check(!domain || hostChars, "a domain name is host characters");
  Check(IsValidInput(text, ikEmail, true) == EmailRule(text), "ikEmail rule");
  Check(IsValidInput(text, ikTimeZone, true) == TimeZoneRule(text), "ikTimeZone rule");
  Check(IsValidInput(text, ikInteger, true) == IntegerRule(text), "ikInteger rule");
  Check(IsValidInput(text, ikAddress, true) == AddressRule(text), "ikAddress rule");
  CheckFloat(text, IsValidInput(text, ikFloat, true));
  // The loop above ties both settings of required together, so these codes refuse a non-empty text
  // either way. Giving one of them a meaning needs a change here.
  for (int unassigned : {6, 8, 10, 13, 14, 15}) {
    Check(!IsValidInput(text, static_cast<InputKind>(unassigned), true),
          "an unassigned kind vouches for nothing");
  }
}

// A dotted quad with a bit count, built from the input's first bytes, is always an address.
void CheckDottedQuad(const uint8_t* data, size_t size) {
  if (size < 5) return;
  std::string address = std::to_string(data[0]) + "." + std::to_string(data[1]) + "." +
                        std::to_string(data[2]) + "." + std::to_string(data[3]);
  Check(address.size() < 7 || IsValidInput(address, ikAddress, true), "a dotted quad is valid");
  const std::string withBits = address + "/" + std::to_string(data[4] % 33);
  Check(address.size() < 7 || IsValidInput(withBits, ikAddress, true),
        "a dotted quad with 0 to 32 bits is valid");
  // Stays within 33 to 99: a byte of 200 gives 33 + 66 = 99. A third digit would make the mask
  // long enough to be read by inet_aton instead of as a bit count.
  const std::string tooMany = address + "/" + std::to_string(33 + data[4] % 67);
  Check(!IsValidInput(tooMany, ikAddress, true), "more than 32 mask bits are refused");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckKinds(std::string_view(reinterpret_cast<const char*>(data), size));
  CheckDottedQuad(data, size);
  return 0;
}
