#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// A network of addresses in host byte order: the administration address with its mask.
struct TAddressRange {
  uint32_t Network = 0;
  uint32_t Mask = 0xffffffffu;
  bool Contains(uint32_t address) const { return (address & Mask) == (Network & Mask); }
};

/// What the status page needs of the configuration that the box runs, read with the shared
/// parser of the configuration's format.
struct TRunningConfig {
  std::string HostName;
  std::string DomainName;
  /// The crypt(3) hash of the admin account; empty when the file has none.
  std::string AdminHash;
  bool HttpEnabled = false;
  /// The administration address of the "http ADDRESS" line; nothing when it is absent or bad.
  std::optional<TAddressRange> Admin;
  /// The address line of every card as the reader took it: "eth0" -> "192.168.1.1/24", "dhcp".
  std::vector<std::pair<std::string, std::string>> Interfaces;
  /// The settings as the box runs them, in the writer's lines, every hash and the PPPoE password
  /// replaced by "********".
  std::vector<std::string> Shown;
  /// The parser's errors ("config:LINE: reason"): they never hold a line's value.
  std::vector<std::string> Errors;
};

/// The mask that stands for secrets on the page.
inline constexpr std::string_view kSecretMask = "********";

/// Reads the configuration's bytes.
TRunningConfig ReadRunningConfig(std::string_view bytes);
