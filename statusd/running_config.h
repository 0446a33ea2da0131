#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// A network given as the configuration writes it: "192.168.1.10", "192.168.1.0/24" or
/// "10.0.0.0/255.0.0.0". Addresses are in host byte order.
struct TAddressRange {
  uint32_t Network = 0;
  uint32_t Mask = 0xffffffffu;
  bool Contains(uint32_t address) const { return (address & Mask) == (Network & Mask); }
};

/// What the status page needs of the configuration that the box runs.
struct TRunningConfig {
  std::string HostName;
  std::string DomainName;
  /// The crypt(3) hash of the admin account; empty when the file has none.
  std::string AdminHash;
  bool HttpEnabled = false;
  /// The administration address of the "http ADDRESS" line, as written; empty when absent.
  std::string HttpAddress;
  /// "interface ethN address SPEC" lines: the card's name and its address answer.
  std::vector<std::pair<std::string, std::string>> Interfaces;
};

/// The dotted quad "a.b.c.d" in host byte order; nothing for anything else.
std::optional<uint32_t> ParseIpv4(std::string_view text);

/// An address with an optional "/BITS" or "/a.b.c.d" mask; nothing when it is not one.
std::optional<TAddressRange> ParseAddressRange(std::string_view text);

/// Picks the status page's settings from the configuration's text. Lines it does not know are
/// passed over; a later line of the same kind wins.
TRunningConfig ParseRunningConfig(std::string_view text);

/// The configuration's lines as they may be shown: the hashes of "password NAME HASH ..." and the
/// password of "pppoe user NAME PASSWORD" are replaced by "********"; a line that could carry a
/// secret in a form not known here (a first or second keyword naming a password, secret or key) is
/// masked whole after its first word.
std::vector<std::string> MaskedConfigLines(std::string_view text);
