/*
 * Turns the text of configuration values into addresses or a fault, and formats addresses back to
 * text. An address passes through ReadDottedQuad into ReadMaskedAddress; the readers for the name
 * server, card, gateway and admin address call that first and then narrow what it accepted. Host,
 * domain and server names share NameFault, which takes its limits and messages from a TNameRule.
 * GatewayFault compares two addresses already read, so eth0's prefix must have been settled by
 * ReadCardAddress before the call. The functions keep no state, and the faults are views of string
 * literals, so they outlive the text they judge.
 */
#include "config_values.h"

#include <charconv>

// The entries view string literals, so a name returned by CanonicalTimeZoneName stays valid after
// the caller's text is gone.
const std::vector<std::string_view> ConfigTimeZoneNames = {
    "CST",    "GMT",    "GMT+1", "GMT+2",  "GMT+3",  "GMT+4",  "GMT+5", "GMT+6",
    "GMT+7",  "GMT+8",  "GMT+9", "GMT+10", "GMT+11", "GMT+12", "GMT-1", "GMT-2",
    "GMT-3",  "GMT-4",  "GMT-5", "GMT-6",  "GMT-7",  "GMT-8",  "GMT-9", "GMT-10",
    "GMT-11", "GMT-12", "UTC",   "EDT",    "EST",    "MST",    "PST",
};

namespace {

// The dot is included, so NameFault can check the characters of the whole name before it splits it
// into labels.
constexpr std::string_view HostChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.";
constexpr size_t MaxLabelLength = 63;
constexpr std::string_view NameChars = "a name holds only letters, digits, hyphens and dots";

constexpr std::string_view NotAnAddress = "not an address";
constexpr std::string_view LeadingZero = "a number of the address has a leading zero";
constexpr std::string_view NotAMask = "not a mask (0 to 32 bits, or a dotted mask)";
constexpr std::string_view MaskLeadingZero = "a number of the mask has a leading zero";
constexpr std::string_view MaskNotContiguous = "the mask's bits are not contiguous";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Independent of the locale; bytes outside a to z pass unchanged.
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

enum TNumberRead : uint8_t { nrOk, nrBad, nrLeadingZero };

// A decimal number without sign, at most maxDigits digits; a leading zero is told apart, as some
// tools read such a number as octal.
TNumberRead ReadDecimal(std::string_view text, size_t maxDigits, uint32_t& value) {
  // The digit limit is tested before the leading zero, so as a bit count "08" gives nrLeadingZero
  // but "024" gives nrBad. With the callers' limits of 2 and 3 digits the value cannot overflow.
  if (text.empty() || text.size() > maxDigits) return nrBad;
  for (char c : text) {
    if (!IsDigit(c)) return nrBad;
  }
  // A single "0" is a good number. This return leaves value unwritten, so callers set it to 0
  // beforehand.
  if (text.size() > 1 && text.front() == '0') return nrLeadingZero;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && ptr == text.data() + text.size() ? nrOk : nrBad;
}

TNumberRead ReadDottedQuad(std::string_view text, uint32_t& address) {
  address = 0;
  TNumberRead read = nrOk;
  for (int part = 0; part < 4; ++part) {
    const size_t dot = text.find('.');
    const bool last = part == 3;
    // The first three parts must be followed by a dot and the fourth must not. This refuses both
    // "10.1" and "1.2.3.4.5", and it means dot is a real position wherever remove_prefix uses it.
    if (last != (dot == std::string_view::npos)) return nrBad;
    uint32_t value = 0;
    const TNumberRead number = ReadDecimal(text.substr(0, dot), 3, value);
    if (number == nrBad || value > 255) return nrBad;
    // The whole quad is read first: a leading zero matters only in an otherwise good address.
    if (number == nrLeadingZero) read = nrLeadingZero;
    address = (address << 8) | value;
    if (!last) text.remove_prefix(dot + 1);
  }
  return read;
}

std::optional<int> PrefixOfMask(uint32_t mask) {
  const uint32_t inverted = ~mask;
  // A contiguous mask's complement is of the form 0...01...1.
  if ((inverted & (inverted + 1)) != 0) return std::nullopt;
  int bits = 0;
  for (uint32_t m = mask; m != 0; m <<= 1) ++bits;
  return bits;
}

// Neither "this network" nor loopback nor multicast and above: an address a host on a wire can
// have.
bool IsUnicastHost(uint32_t address) {
  const uint32_t first = address >> 24;
  return first != 0 && first != 127 && first < 224;
}

TAddressValue Refused(std::string_view fault) { return {std::nullopt, fault}; }

// What differs between the kinds of name that NameFault checks: the limits and the wording of the
// faults.
struct TNameRule {
  size_t MaxLength;
  bool FinalDot;                  ///< a final dot (the root) may end the name
  std::string_view NotAName;      ///< nothing at all
  std::string_view OtherChar;     ///< a character outside the names' own
  std::string_view TooLong;       ///< over MaxLength
  std::string_view FinalDotSaid;  ///< when !FinalDot and the name ends in one
};

// RFC 1123's host names: labels of letters, digits and inner hyphens, 1 to 63 characters each.
std::string_view NameFault(std::string_view text, const TNameRule& rule) {
  if (text.empty()) return rule.NotAName;
  if (text.find_first_not_of(HostChars) != std::string_view::npos) return rule.OtherChar;
  // A lone "." is not stripped here; the loop below refuses it for its empty label. Only one final
  // dot is removed, so "a.." fails there as well.
  if (text.back() == '.' && text.size() > 1) {
    if (!rule.FinalDot) return rule.FinalDotSaid;
    text.remove_suffix(1);
  }
  // Measured after the final dot is gone, so that dot does not count towards the limit.
  if (text.size() > rule.MaxLength) return rule.TooLong;
  // Each round checks one label and removes it with its dot; the label without a dot after it is
  // the last. Two dots in a row or a leading dot show up as an empty label.
  while (true) {
    const size_t dot = text.find('.');
    const std::string_view label = text.substr(0, dot);
    if (label.empty()) return "a label of the name is empty";
    if (label.size() > MaxLabelLength) return "a label of the name is over 63 characters";
    if (label.front() == '-' || label.back() == '-') {
      return "a label of the name begins or ends with a hyphen";
    }
    if (dot == std::string_view::npos) return {};
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

TAddressValue ReadMaskedAddress(std::string_view text) {
  const size_t slash = text.find('/');
  uint32_t address = 0;
  // Without a slash, substr(0, npos) is the whole text.
  switch (ReadDottedQuad(text.substr(0, slash), address)) {
    case nrBad:
      return Refused(NotAnAddress);
    case nrLeadingZero:
      return Refused(LeadingZero);
    case nrOk:
      break;
  }
  TMaskedAddress masked{.Address = address};
  // The prefix stays at 32 and the form at mfNone, by which ReadCardAddress and ReadGateway
  // recognize that no mask was written.
  if (slash == std::string_view::npos) return {masked, {}};
  const std::string_view mask = text.substr(slash + 1);
  if (mask.find('.') == std::string_view::npos) {
    uint32_t bits = 0;
    const TNumberRead read = ReadDecimal(mask, 2, bits);
    if (read == nrLeadingZero) return Refused(MaskLeadingZero);
    if (read == nrBad || bits > 32) return Refused(NotAMask);
    masked.PrefixLength = static_cast<int>(bits);
    masked.MaskForm = mfBits;
    return {masked, {}};
  }
  uint32_t dotted = 0;
  const TNumberRead read = ReadDottedQuad(mask, dotted);
  if (read == nrLeadingZero) return Refused(MaskLeadingZero);
  if (read == nrBad) return Refused(NotAMask);
  const std::optional<int> bits = PrefixOfMask(dotted);
  if (!bits) return Refused(MaskNotContiguous);
  masked.PrefixLength = *bits;
  masked.MaskForm = mfDotted;
  return {masked, {}};
}

std::optional<TMaskedAddress> ParseMaskedAddress(std::string_view text) {
  return ReadMaskedAddress(text).Address;
}

TAddressValue ReadNameServer(std::string_view text) {
  TAddressValue value = ReadMaskedAddress(text);
  if (value.Address && !IsUnicastHost(value.Address->Address)) {
    return Refused("not an address a server can have");
  }
  return value;
}

TAddressValue ReadCardAddress(std::string_view text) {
  TAddressValue value = ReadMaskedAddress(text);
  if (!value.Address) return value;
  TMaskedAddress& address = *value.Address;
  if (address.MaskForm == mfNone) address.PrefixLength = ClassfulPrefix(address.Address);
  if (!IsUnicastHost(address.Address)) return Refused("not an address a card can have");
  if (address.PrefixLength == 0) return Refused("a card's mask cannot be empty");
  const uint32_t hostMask = ~PrefixMask(address.PrefixLength);
  const uint32_t host = address.Address & hostMask;
  if (address.PrefixLength <= 30 && (host == 0 || host == hostMask)) {
    return Refused("the address is its network's own or broadcast address");
  }
  return value;
}

TAddressValue ReadGateway(std::string_view text) {
  TAddressValue value = ReadMaskedAddress(text);
  if (!value.Address) return value;
  if (value.Address->MaskForm != mfNone) return Refused("a gateway is written without a mask");
  if (!IsUnicastHost(value.Address->Address)) return Refused("not an address a gateway can have");
  return value;
}

TAddressValue ReadAdminAddress(std::string_view text) {
  TAddressValue value = ReadMaskedAddress(text);
  if (!value.Address) return value;
  // Host bits under the mask say nothing: the network is what is let in.
  const TMaskedAddress& address = *value.Address;
  const uint32_t network = address.Address & PrefixMask(address.PrefixLength);
  if (address.PrefixLength == 32 && !IsUnicastHost(network)) {
    return Refused("not an address a host can have");
  }
  if (address.PrefixLength > 0 && network >> 24 >= 224) {
    return Refused("not an address a host can have");
  }
  return value;
}

std::string_view GatewayFault(const TMaskedAddress& gateway, const TMaskedAddress* eth0Address) {
  if (eth0Address == nullptr) return "the gateway needs eth0 with a fixed address";
  const uint32_t mask = PrefixMask(eth0Address->PrefixLength);
  if ((gateway.Address & mask) != (eth0Address->Address & mask)) {
    return "the gateway is not on eth0's network";
  }
  if (gateway.Address == eth0Address->Address) return "the gateway is eth0's own address";
  const uint32_t host = gateway.Address & ~mask;
  if (eth0Address->PrefixLength <= 30 && (host == 0 || host == ~mask)) {
    return "the gateway is eth0's network's own or broadcast address";
  }
  return {};
}

std::string_view HostNameFault(std::string_view text) {
  return NameFault(text,
                   {.MaxLength = MaxHostNameLength,
                    .FinalDot = false,
                    .NotAName = "not a host name",
                    .OtherChar = NameChars,
                    .TooLong = "a host name is at most 63 characters",
                    .FinalDotSaid = "a host name ends without a dot (the domain follows it)"});
}

std::string_view DomainNameFault(std::string_view text) {
  return NameFault(text, {.MaxLength = MaxDomainNameLength,
                          .FinalDot = true,
                          .NotAName = "not a domain name",
                          .OtherChar = NameChars,
                          .TooLong = "a domain name is at most 189 characters",
                          .FinalDotSaid = {}});
}

std::string_view TimeServerFault(std::string_view text) {
  // Text of digits and dots alone is judged as an address and never as a name, so "1.2.3" is
  // refused. An address with a mask holds a slash, goes to NameFault and is refused for that
  // character.
  if (!text.empty() && text.find_first_not_of("0123456789.") == std::string_view::npos) {
    const TAddressValue server = ReadNameServer(text);
    return server.Fault;
  }
  const std::string_view fault =
      NameFault(text, {.MaxLength = MaxServerNameLength,
                       .FinalDot = true,
                       .NotAName = "not a host name or address",
                       .OtherChar = "not a host name or address",
                       .TooLong = "a server name is at most 253 characters",
                       .FinalDotSaid = {}});
  if (!fault.empty()) return fault;
  std::string_view name = text;
  // The text is not empty here, since NameFault has refused that, so back() is valid.
  if (name.back() == '.') name.remove_suffix(1);
  // Without a dot rfind gives npos, and npos + 1 is 0, so the whole name counts as its last label.
  // "ntp.123" is refused by the check that follows.
  const std::string_view last = name.substr(name.rfind('.') + 1);
  if (last.find_first_not_of("0123456789") == std::string_view::npos) {
    return "the name's last label is all digits, as an address's";
  }
  return {};
}

namespace {

bool HoldsControl(std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20; the cast
    // lets UTF-8 text through.
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x20 || code == 0x7f) return true;
  }
  return false;
}

}  // namespace

std::string_view PppoeUserFault(std::string_view user) {
  // Only the blank is looked for here; a tab is refused as a control character below.
  if (user.empty() || user.find(' ') != std::string_view::npos) {
    return "a pppoe user line needs a user name and a password";
  }
  return HoldsControl(user) ? "control character in the account" : std::string_view();
}

std::string_view PppoePasswordFault(std::string_view password) {
  // Blanks are allowed, also at the end, because the password runs to the end of the line.
  if (password.empty()) return "a pppoe user line needs a user name and a password";
  return HoldsControl(password) ? "control character in the account" : std::string_view();
}

std::string_view CanonicalTimeZoneName(std::string_view text) {
  for (std::string_view name : ConfigTimeZoneNames) {
    if (EqualsIgnoringCase(text, name)) return name;
  }
  return {};
}

std::string_view TimeZoneFault(std::string_view text) {
  return CanonicalTimeZoneName(text).empty() ? "not a time zone of the list" : std::string_view();
}

uint32_t PrefixMask(int prefixLength) {
  // Prefix 0 needs its own case, as shifting a 32-bit value by 32 is undefined. For 24 the last
  // line gives 1 << 8 = 256, less 1 is 0xff, inverted 0xffffff00.
  if (prefixLength <= 0) return 0;
  if (prefixLength >= 32) return 0xffffffffU;
  return ~((1U << (32 - prefixLength)) - 1);
}

// Looks at the first byte alone: 10 gives 8, 172 gives 16, 192 gives 24.
int ClassfulPrefix(uint32_t address) {
  const uint32_t first = address >> 24;
  if (first < 128) return 8;
  if (first < 192) return 16;
  if (first < 224) return 24;
  return 32;
}

std::string FormatAddress(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

// MaskForm alone decides whether a mask is shown; under mfNone the prefix is ignored, even one
// taken from the class.
std::string FormatMaskedAddress(const TMaskedAddress& masked) {
  switch (masked.MaskForm) {
    case mfBits:
      return FormatAddress(masked.Address) + "/" + std::to_string(masked.PrefixLength);
    case mfDotted:
      return FormatAddress(masked.Address) + "/" + FormatAddress(PrefixMask(masked.PrefixLength));
    case mfNone:
      break;
  }
  return FormatAddress(masked.Address);
}
