#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The values of the configuration's lines: the grammar of an address with its mask and of a name,
// the time zones, and the rule of each line's value. The parser reads every value through these
// and the first-boot interview checks every answer with them, so that an answer the interview
// takes is a value the reader applies. A fault is a short fixed text that never holds the value
// (a line may carry a password); an empty fault: the value stands.

/// How a mask was written after the address, so that the line formats back as it stood.
enum TMaskForm : uint8_t { mfNone, mfBits, mfDotted };

/// An IPv4 address with its mask, the address in host byte order. Without a written mask the
/// prefix is 32 (a host); a card's address without a mask takes its class's (ClassfulPrefix).
struct TMaskedAddress {
  uint32_t Address = 0;
  int PrefixLength = 32;
  TMaskForm MaskForm = mfNone;

  bool operator==(const TMaskedAddress&) const = default;
};

/// An address read from a value, or the fault that refuses it.
struct TAddressValue {
  std::optional<TMaskedAddress> Address;  ///< set exactly when Fault is empty
  std::string_view Fault;
};

/// Dotted decimal, four parts of 0-255 without leading zeros, then nothing, "/BITS" (0-32, no
/// leading zero) or "/M.M.M.M" (a contiguous mask). Shorthand forms such as "10.1", "010.0.0.1"
/// or "0x0a.0.0.1" are refused: they read differently in different tools.
TAddressValue ReadMaskedAddress(std::string_view text);

/// ReadMaskedAddress's address, or nullopt.
std::optional<TMaskedAddress> ParseMaskedAddress(std::string_view text);

/// "name-server": an address of a host (a mask may follow).
TAddressValue ReadNameServer(std::string_view text);

/// A card's fixed address ("interface ethN address"): a host's address with a mask that leaves a
/// network (without a mask: its class's), not the network's own nor its broadcast address (a /31
/// and a /32 have neither).
TAddressValue ReadCardAddress(std::string_view text);

/// The default gateway ("route 0.0.0.0/0"): a host's address, written without a mask.
TAddressValue ReadGateway(std::string_view text);

/// "ssh" and "http": the address or network whose hosts may administer the box.
TAddressValue ReadAdminAddress(std::string_view text);

/// The default route leaves through eth0, the outside: the gateway must be another host of eth0's
/// network. eth0Address is eth0's fixed address (ReadCardAddress's), null when it has none.
std::string_view GatewayFault(const TMaskedAddress& gateway, const TMaskedAddress* eth0Address);

/// The longest host name: sethostname(2) takes 64 bytes, and one DNS label is at most 63.
inline constexpr size_t MaxHostNameLength = 63;
/// The longest domain name (a final dot aside): with any host name in front of it, the full name
/// stays within DNS's 253 characters.
inline constexpr size_t MaxDomainNameLength = 253 - MaxHostNameLength - 1;
/// The longest time server name (a final dot aside).
inline constexpr size_t MaxServerNameLength = 253;

/// "hostname": labels of 1 to 63 letters, digits and inner hyphens, joined by dots (RFC 1123),
/// at most MaxHostNameLength characters, no final dot: the domain follows it in the full name.
std::string_view HostNameFault(std::string_view text);

/// "domain-name": labels as a host name's, at most MaxDomainNameLength characters; a final dot
/// (the root) may end it.
std::string_view DomainNameFault(std::string_view text);

/// "clock server": a server's address as ReadNameServer without a mask, or a name as a domain's
/// of up to MaxServerNameLength characters whose last label is not all digits (such a name would
/// be read as an address).
std::string_view TimeServerFault(std::string_view text);

/// "pppoe user NAME PASSWORD"'s name: not empty, no blank (the line's separator) and no control
/// character.
std::string_view PppoeUserFault(std::string_view user);

/// Its password: the rest of the line, not empty and without a control character.
std::string_view PppoePasswordFault(std::string_view password);

/// The time zone names of the interview, each once, in upper case.
extern const std::vector<std::string_view> ConfigTimeZoneNames;

/// The name of ConfigTimeZoneNames that text stands for in any case, or an empty view.
std::string_view CanonicalTimeZoneName(std::string_view text);

/// "clock timezone": one of ConfigTimeZoneNames in any case.
std::string_view TimeZoneFault(std::string_view text);

/// 8, 16 or 24 for an address of class A, B or C; 32 for any other.
int ClassfulPrefix(uint32_t address);

/// "A.B.C.D" of a host-order address.
std::string FormatAddress(uint32_t address);

/// The address and its mask as written ("10.0.0.1", "10.0.0.1/8", "10.0.0.1/255.0.0.0").
std::string FormatMaskedAddress(const TMaskedAddress& written);

/// The mask of a prefix length, host order.
uint32_t PrefixMask(int prefixLength);
