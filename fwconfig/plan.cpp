#include "plan.h"

#include <stdexcept>

#include "filter_rules.h"
#include "time_zone.h"

namespace {

constexpr std::string_view Written =
    "# Written by fwconfig from /mnt/quarra/config; do not edit.\n";

std::string CardName(int number) { return "eth" + std::to_string(number); }

std::string NetworkFilePath(int number) {
  return "/run/systemd/network/10-fwconfig-" + CardName(number) + ".network";
}

TIpv4Network NetworkOf(const TMaskedAddress& written) {
  return {written.Address & PrefixMask(written.PrefixLength), written.PrefixLength};
}

std::string NetworkText(const TMaskedAddress& written) {
  return FormatAddress(written.Address & PrefixMask(written.PrefixLength)) + "/" +
         std::to_string(written.PrefixLength);
}

// A card that matches no file of its own is down without an address.
std::string DownNetworkFile() {
  return std::string(Written) +
         "[Match]\nName=eth*\n\n[Link]\nActivationPolicy=down\nRequiredForOnline=no\n\n"
         "[Network]\nLinkLocalAddressing=no\nIPv6AcceptRA=no\n";
}

// Only the typed name server resolves, only the typed time server sets the clock, and nothing a
// DHCP server or a peer says renames the box. The lease is asked for by the card's hardware
// address, as providers' servers know their customers.
std::string CardNetworkFile(const TCardSetting& card, const TConfigSettings& settings) {
  std::string text = std::string(Written) + "[Match]\nName=" + CardName(card.Number) +
                     "\n\n[Link]\nRequiredForOnline=no\n\n[Network]\n";
  text += "LinkLocalAddressing=no\nIPv6AcceptRA=no\nIPForward=ipv4\n";
  switch (card.Mode) {
    case cmStatic: {
      text += "ConfigureWithoutCarrier=yes\nAddress=" + FormatAddress(card.Address.Address) + "/" +
              std::to_string(card.Address.PrefixLength) + "\n";
      // The default route leaves through the outside card; the format keeps its gateway there.
      if (card.Number == 0 && settings.DefaultGateway) {
        text += "Gateway=" + FormatAddress(settings.DefaultGateway->Address) + "\n";
      }
      break;
    }
    case cmDhcp:
      text +=
          "DHCP=ipv4\n\n[DHCPv4]\nUseDNS=no\nUseNTP=no\nUseHostname=no\nUseDomains=no\n"
          "SendHostname=no\nClientIdentifier=mac\n";
      break;
    case cmPppoe:
      // Up without an address: the session's discovery runs on the bare link.
      break;
  }
  return text;
}

std::string FullName(const TConfigSettings& settings) {
  if (settings.DomainName.empty()) return settings.HostName;
  std::string domain = settings.DomainName;
  if (domain.back() == '.') domain.pop_back();
  return settings.HostName + "." + domain;
}

std::string HostsFile(const TConfigSettings& settings) {
  std::string text = std::string(Written) + "127.0.0.1\tlocalhost\n";
  const std::string full = FullName(settings);
  if (full != settings.HostName) {
    text += "127.0.1.1\t" + full + " " + settings.HostName + "\n";
  } else {
    text += "127.0.1.1\t" + settings.HostName + "\n";
  }
  text += "::1\tlocalhost ip6-localhost ip6-loopback\n";
  return text;
}

std::string ResolverFile(const TConfigSettings& settings) {
  std::string text(Written);
  if (!settings.DomainName.empty()) text += "search " + settings.DomainName + "\n";
  if (settings.NameServer)
    text += "nameserver " + FormatAddress(settings.NameServer->Address) + "\n";
  return text;
}

std::string TimesyncFile(const TConfigSettings& settings) {
  // No fallback: a box that cannot reach its own server asks nobody else.
  return std::string(Written) + "[Time]\nNTP=" + settings.TimeServer + "\nFallbackNTP=\n";
}

std::string SshFile(const TConfigSettings& settings) {
  return std::string(Written) + "HostKey " + std::string(SshKeyFolder) +
         "/ssh_host_ed25519_key\n"
         "HostKey " +
         std::string(SshKeyFolder) +
         "/ssh_host_ecdsa_key\n"
         "PermitRootLogin no\n"
         "PasswordAuthentication yes\n"
         "KbdInteractiveAuthentication no\n"
         "PermitEmptyPasswords no\n"
         "DenyUsers root debug\n"
         "AllowUsers admin@" +
         NetworkText(*settings.SshFrom) + "\n";
}

std::string PppoePeerFile(const TConfigSettings& settings) {
  return std::string(Written) +
         "plugin rp-pppoe.so\n"
         "nic-eth0\n"
         "unit 0\n"
         "user " +
         PppdQuoted(settings.Pppoe->User) + "\npassword " + PppdQuoted(settings.Pppoe->Password) +
         "\n"
         "hide-password\n"
         "noauth\n"
         "noipdefault\n"
         "defaultroute\n"
         "persist\n"
         "maxfail 0\n"
         "holdoff 5\n"
         "lcp-echo-interval 10\n"
         "lcp-echo-failure 3\n"
         "mtu 1492\n"
         "mru 1492\n"
         "noaccomp\nnopcomp\nnovj\nnobsdcomp\nnodeflate\n";
}

// What may take effect while the rest of the file cannot: the box's name, its resolver, its
// clock and the console's logins. None of them lets a packet in.
void PlanStandAlone(const TConfigSettings& s, TPlan& plan) {
  if (!s.HostName.empty()) {
    plan.HostName = s.HostName;
    plan.Files.push_back({std::string(HostNamePath), s.HostName + "\n", 0644, coNone});
    plan.Files.push_back({std::string(HostsPath), HostsFile(s), 0644, coNone});
  }
  if (!s.DomainName.empty() || s.NameServer) {
    plan.Files.push_back({std::string(ResolverPath), ResolverFile(s), 0644, coNone});
  }
  if (!s.TimeZone.empty()) {
    const std::string zone(TimeZoneDatabaseName(s.TimeZone));
    plan.LocalTimeTarget = "/usr/share/zoneinfo/" + zone;
    plan.Files.push_back({std::string(TimeZonePath), zone + "\n", 0644, coNone});
  }
  if (!s.TimeServer.empty()) {
    plan.Files.push_back({std::string(TimesyncDropInPath), TimesyncFile(s), 0644, coTimesync});
  } else {
    plan.Removed.emplace_back(TimesyncDropInPath);
  }
  plan.AdminHash = s.AdminHash;
  plan.DebugHash = s.DebugHash;
}

// Whoever starts the ssh server while it is off finds it letting nobody in: a second wall
// behind the filter, and behind the stop.
std::string ClosedSshFile() { return std::string(Written) + "PermitRootLogin no\nDenyUsers *\n"; }

void PlanClosed(TPlan& plan) {
  plan.Closed = true;
  plan.Files.push_back({std::string(DownNetworkPath), DownNetworkFile(), 0644, coNetwork});
  plan.Files.push_back({std::string(SshDropInPath), ClosedSshFile(), 0644, coSsh});
  plan.Removed.emplace_back(PppoePeerPath);
  plan.Removed.emplace_back(RulesetPath);
}

}  // namespace

std::string PppdQuoted(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

TPlan PlanWithoutConfiguration(const std::string& error) {
  TPlan plan;
  plan.Errors.push_back(error);
  PlanClosed(plan);
  return plan;
}

TPlan PlanConfiguration(const TConfigParse& parsed) {
  TPlan plan;
  const TConfigSettings& s = parsed.Settings;
  for (const TConfigError& error : parsed.Errors) plan.Errors.push_back(FormatConfigError(error));
  PlanStandAlone(s, plan);
  if (!parsed.Ok()) {
    PlanClosed(plan);
    return plan;
  }

  TFilterInput filter;
  for (const TCardSetting& card : s.Cards) {
    plan.Files.push_back({NetworkFilePath(card.Number), CardNetworkFile(card, s), 0644, coNetwork});
    if (card.Number == 0) {
      filter.OutsideDhcp = card.Mode == cmDhcp;
      if (card.Mode == cmPppoe) filter.OutsideInterface = "ppp0";
    } else {
      filter.InsideInterfaces.push_back(CardName(card.Number));
    }
  }
  plan.Files.push_back({std::string(DownNetworkPath), DownNetworkFile(), 0644, coNetwork});

  if (s.SshServer) filter.SshFrom = NetworkOf(*s.SshFrom);
  if (s.HttpServer) filter.HttpsFrom = NetworkOf(*s.HttpFrom);
  filter.Fixups = {.Ftp = s.FixupFtp, .Irc = s.FixupIrc, .H323 = s.FixupH323, .Mms = s.FixupMms};
  TFilterRuleset ruleset = BuildFilterRuleset(filter);
  plan.Ruleset = std::move(ruleset.Text);
  plan.Files.push_back({std::string(RulesetPath), plan.Ruleset, 0644, coFilter});
  for (std::string& notice : ruleset.Notices) plan.Notices.push_back(std::move(notice));

  plan.SshServer = s.SshServer;
  if (s.SshServer) {
    plan.Files.push_back({std::string(SshDropInPath), SshFile(s), 0644, coSsh});
  } else {
    plan.Files.push_back({std::string(SshDropInPath), ClosedSshFile(), 0644, coSsh});
  }

  plan.Pppoe = s.Pppoe.has_value();
  if (s.Pppoe) {
    // The peer file holds the account's password: the owner's only.
    plan.Files.push_back({std::string(PppoePeerPath), PppoePeerFile(s), 0600, coPppoe});
  } else {
    plan.Removed.emplace_back(PppoePeerPath);
  }

  if (s.HttpServer && !s.HostName.empty()) {
    // A certificate's common name holds at most 64 characters; the full name always stands among
    // the alternative names, which browsers check.
    const std::string full = FullName(s);
    TCertificatePlan certificate{.CommonName = full.size() <= 64 ? full : s.HostName,
                                 .Alternative = {"DNS:" + full}};
    for (const TCardSetting& card : s.Cards) {
      if (card.Mode == cmStatic)
        certificate.Alternative.push_back("IP:" + FormatAddress(card.Address.Address));
    }
    plan.Certificate = std::move(certificate);
  }
  return plan;
}
