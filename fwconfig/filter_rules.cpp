#include "filter_rules.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace {

// The kernel's own limit (IFNAMSIZ less the terminating NUL).
constexpr std::size_t MaxInterfaceNameLength = 15;

// Echo requests the box answers; enough for any person's ping, too few to be used as a flood.
constexpr std::string_view PingLimit = "limit rate 10/second burst 20 packets";

constexpr std::string_view MmsNotice =
    "fwconfig: fixup mms: Linux has no connection-tracking helper for MMS; the line has no effect";

std::optional<uint32_t> ParseDecimalPart(std::string_view text, uint32_t max) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

std::optional<uint32_t> ParseDottedQuad(std::string_view text) {
  uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    const bool last = part == 3;
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const auto value = ParseDecimalPart(text.substr(0, dot), 255);
    if (!value) return std::nullopt;
    address = address << 8 | *value;
    text = last ? std::string_view() : text.substr(dot + 1);
  }
  return address;
}

std::optional<int> PrefixOfMask(uint32_t mask) {
  const uint32_t inverted = ~mask;
  // A contiguous mask is ones then zeros: its inverse plus one is a power of two (or zero).
  if ((inverted & (inverted + 1)) != 0) return std::nullopt;
  int bits = 0;
  for (uint32_t m = mask; m != 0; m <<= 1) ++bits;
  return bits;
}

uint32_t MaskOfPrefix(int prefixLength) {
  return prefixLength == 0 ? 0 : ~uint32_t{0} << (32 - prefixLength);
}

std::string FormatNetwork(const TIpv4Network& network) {
  const uint32_t address = network.Address & MaskOfPrefix(network.PrefixLength);
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!text.empty()) text += '.';
    text += std::to_string(address >> shift & 0xff);
  }
  if (network.PrefixLength < 32) text += "/" + std::to_string(network.PrefixLength);
  return text;
}

void CheckNetwork(const TIpv4Network& network, std::string_view what) {
  if (network.PrefixLength < 0 || network.PrefixLength > 32) {
    throw std::invalid_argument(std::string(what) + ": the mask length is not 0 to 32");
  }
}

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// `iifname { "eth1", "eth2" }`: one card or several, in the order given.
std::string InterfaceSet(const std::vector<std::string>& names) {
  std::string text = "{ ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) text += ", ";
    text += Quoted(names[i]);
  }
  return text + " }";
}

struct THelper {
  std::string_view ObjectName;
  std::string_view KernelName;
  std::string_view Protocol;
  int Port;
};

// The kernel's helpers on their standard ports. H.323 is two: RAS on UDP and call signalling
// (Q.931) on TCP; the H.245 channels they open are followed by the kernel itself.
std::vector<THelper> HelpersOf(const TFilterFixups& fixups) {
  std::vector<THelper> helpers;
  if (fixups.Ftp) helpers.push_back({"ftp", "ftp", "tcp", 21});
  if (fixups.Irc) helpers.push_back({"irc", "irc", "tcp", 6667});
  if (fixups.H323) {
    helpers.push_back({"h323-ras", "RAS", "udp", 1719});
    helpers.push_back({"h323-q931", "Q.931", "tcp", 1720});
  }
  return helpers;
}

void CheckInput(const TFilterInput& input) {
  if (!IsValidInterfaceName(input.OutsideInterface)) {
    throw std::invalid_argument("outside interface: not a valid interface name");
  }
  for (std::size_t i = 0; i < input.InsideInterfaces.size(); ++i) {
    const std::string& name = input.InsideInterfaces[i];
    if (!IsValidInterfaceName(name)) {
      throw std::invalid_argument("inside interface: not a valid interface name");
    }
    if (name == input.OutsideInterface) {
      throw std::invalid_argument("inside interface " + name + ": it is the outside interface");
    }
    if (std::find(input.InsideInterfaces.begin(), input.InsideInterfaces.begin() + i, name) !=
        input.InsideInterfaces.begin() + i) {
      throw std::invalid_argument("inside interface " + name + ": named twice");
    }
  }
  if (input.SshFrom) CheckNetwork(*input.SshFrom, "ssh address");
  if (input.HttpsFrom) CheckNetwork(*input.HttpsFrom, "https address");
}

}  // namespace

std::optional<TIpv4Network> ParseIpv4Network(std::string_view text) {
  const std::size_t slash = text.find('/');
  const auto address = ParseDottedQuad(text.substr(0, slash));
  if (!address) return std::nullopt;
  if (slash == std::string_view::npos) return TIpv4Network{*address, 32};
  const std::string_view mask = text.substr(slash + 1);
  if (mask.find('.') != std::string_view::npos) {
    const auto dotted = ParseDottedQuad(mask);
    if (!dotted) return std::nullopt;
    const auto bits = PrefixOfMask(*dotted);
    if (!bits) return std::nullopt;
    return TIpv4Network{*address, *bits};
  }
  const auto bits = ParseDecimalPart(mask, 32);
  if (!bits || mask.size() > 2) return std::nullopt;
  return TIpv4Network{*address, static_cast<int>(*bits)};
}

bool IsValidInterfaceName(std::string_view name) {
  if (name.empty() || name.size() > MaxInterfaceNameLength || name == "." || name == "..") {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

TFilterRuleset BuildFilterRuleset(const TFilterInput& input) {
  CheckInput(input);
  const std::string outside = Quoted(input.OutsideInterface);
  const bool haveInside = !input.InsideInterfaces.empty();
  const std::string inside = haveInside ? InterfaceSet(input.InsideInterfaces) : std::string();
  const std::vector<THelper> helpers = HelpersOf(input.Fixups);
  const std::string filterTable = "table inet " + std::string(FilterTableName);
  const std::string natTable = "table ip " + std::string(NatTableName);

  std::string t;
  t += "# The firewall's packet filter, made by fwconfig from the configuration.\n";
  // Declaring a table before deleting it makes the delete succeed whether or not it stood; the
  // whole file is one transaction, so the old rules give way to the new ones in one step.
  t += filterTable + "\ndelete " + filterTable + "\n";
  t += natTable + "\ndelete " + natTable + "\n\n";

  t += filterTable + " {\n";
  for (const THelper& helper : helpers) {
    t += "\tct helper " + std::string(helper.ObjectName) + " {\n";
    t += "\t\ttype " + Quoted(helper.KernelName) + " protocol " + std::string(helper.Protocol) +
         "\n\t\tl3proto ip\n\t}\n\n";
  }

  // The administration address is only worth checking when no card can bring it in from
  // elsewhere: a packet whose source the box would not route back through the card it came in by
  // is forged, and goes before connection tracking ever sees it.
  t += "\tchain prerouting {\n";
  t += "\t\ttype filter hook prerouting priority raw; policy accept;\n";
  t += "\t\tiifname != \"lo\" meta nfproto ipv4 fib saddr . iif oif missing drop\n";
  t += "\t}\n\n";

  t += "\tchain input {\n";
  t += "\t\ttype filter hook input priority filter; policy drop;\n";
  t += "\t\tiifname \"lo\" accept\n";
  // Echo requests are decided before the connection-tracking rules: the kernel tracks a ping's
  // requests as one connection, and later requests of it would pass as answers, past the limit.
  if (haveInside) {
    t +=
        "\t\tiifname " + inside + " icmp type echo-request " + std::string(PingLimit) + " accept\n";
  }
  std::vector<std::string> adminSources;
  for (const auto& from : {input.SshFrom, input.HttpsFrom}) {
    if (!from) continue;
    const std::string source = FormatNetwork(*from);
    if (std::find(adminSources.begin(), adminSources.end(), source) == adminSources.end()) {
      adminSources.push_back(source);
      t += "\t\tip saddr " + source + " icmp type echo-request " + std::string(PingLimit) +
           " accept\n";
    }
  }
  t += "\t\ticmp type echo-request drop\n";
  t += "\t\tct state established,related accept\n";
  t += "\t\tct state invalid drop\n";
  if (input.SshFrom) {
    t += "\t\tip saddr " + FormatNetwork(*input.SshFrom) + " tcp dport 22 accept\n";
  }
  if (input.HttpsFrom) {
    t += "\t\tip saddr " + FormatNetwork(*input.HttpsFrom) + " tcp dport { 80, 443 } accept\n";
  }
  if (input.OutsideDhcp) t += "\t\tiifname " + outside + " udp sport 67 udp dport 68 accept\n";
  t += "\t}\n\n";

  t += "\tchain forward {\n";
  t += "\t\ttype filter hook forward priority filter; policy drop;\n";
  if (input.OutsideInterface.starts_with("ppp")) {
    // A PPPoE link carries less than an Ethernet frame: inside hosts learn the smaller segment
    // size from their first packet instead of from lost ones.
    t += "\t\toifname " + outside + " tcp flags syn tcp option maxseg size set rt mtu\n";
  }
  t += "\t\tct state established,related accept\n";
  t += "\t\tct state invalid drop\n";
  if (haveInside) {
    const std::string outward = "\t\tiifname " + inside + " oifname " + outside;
    for (const THelper& helper : helpers) {
      t += outward + " " + std::string(helper.Protocol) + " dport " + std::to_string(helper.Port) +
           " ct helper set " + Quoted(helper.ObjectName) + "\n";
    }
    // IPv4 only: IPv6 could not be masqueraded by the NAT table, and the box configures none.
    t += outward + " meta nfproto ipv4 accept\n";
  }
  t += "\t}\n\n";

  t += "\tchain output {\n";
  t += "\t\ttype filter hook output priority filter; policy accept;\n";
  for (const THelper& helper : helpers) {
    t += "\t\t" + std::string(helper.Protocol) + " dport " + std::to_string(helper.Port) +
         " ct helper set " + Quoted(helper.ObjectName) + "\n";
  }
  t += "\t}\n}\n\n";

  t += natTable + " {\n";
  t += "\tchain postrouting {\n";
  t += "\t\ttype nat hook postrouting priority srcnat; policy accept;\n";
  if (haveInside) t += "\t\tiifname " + inside + " oifname " + outside + " masquerade\n";
  t += "\t}\n}\n";

  TFilterRuleset ruleset{.Text = std::move(t), .Notices = {}};
  if (input.Fixups.Mms) ruleset.Notices.emplace_back(MmsNotice);
  return ruleset;
}
