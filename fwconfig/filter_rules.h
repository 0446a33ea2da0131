#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// An IPv4 host (PrefixLength 32) or network, the address in host byte order.
struct TIpv4Network {
  uint32_t Address = 0;
  int PrefixLength = 32;

  bool operator==(const TIpv4Network&) const = default;
};

/// "A.B.C.D", "A.B.C.D/BITS" or "A.B.C.D/M.M.M.M" (a contiguous mask); nullopt for anything else.
/// Each part is a decimal number of at most three digits, without a sign or blanks.
std::optional<TIpv4Network> ParseIpv4Network(std::string_view text);

/// The connection-tracking helpers the operator turned on ("fixup ftp" and the others).
struct TFilterFixups {
  bool Ftp = false;
  bool Irc = false;
  bool H323 = false;
  /// Linux has no helper for MMS: the rules do not change, BuildFilterRuleset returns a notice.
  bool Mms = false;
};

/// What the packet filter is made of: parsed values only, never lines of the configuration.
struct TFilterInput {
  /// The outside card: "eth0", or "ppp0" when eth0 carries a PPPoE session.
  std::string OutsideInterface = "eth0";
  /// The outside card takes its address by DHCP: the server's answers to port 68 are let in.
  bool OutsideDhcp = false;
  /// Every other active card.
  std::vector<std::string> InsideInterfaces;
  /// The address (host or network) that reaches the ssh server on port 22, on any card; nullopt
  /// when the ssh server is off.
  std::optional<TIpv4Network> SshFrom;
  /// The address that reaches the status page (443, and 80 that redirects to it), on any card;
  /// nullopt when the page is off.
  std::optional<TIpv4Network> HttpsFrom;
  TFilterFixups Fixups;
};

/// The filter as one text for a single `nft -f` transaction, and what to tell the journal.
struct TFilterRuleset {
  std::string Text;
  /// One line each, without a line end (today only the missing MMS helper).
  std::vector<std::string> Notices;
};

/// The nftables tables that the filter owns; the baseline defines the same two.
inline constexpr std::string_view FilterTableName = "fwconfig";
inline constexpr std::string_view NatTableName = "fwconfig_nat";

/// True for a name the kernel accepts for a network interface and that nft reads back as the same
/// quoted string: 1 to 15 characters out of letters, digits, '-', '_' and '.', not "." or "..".
bool IsValidInterfaceName(std::string_view name);

/// The policy: default deny; from the outside only the answers to connections opened from inside
/// or by the box; inside to outside forwarded and masqueraded behind the outside card; ssh and the
/// status page from their addresses only; ping answered on inside cards and from the administration
/// addresses. The text declares, deletes and defines both tables, so that loading it replaces
/// whatever filter stood (the baseline or an earlier policy) in one step and keeps the kernel's
/// connection tracking, hence every open connection, as it is.
/// Throws std::invalid_argument when an interface name is not valid, an inside card is the outside
/// one, or an inside card is named twice.
TFilterRuleset BuildFilterRuleset(const TFilterInput& input);
