#include "plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr std::string_view Hash = "$1$fleet001$abcdefghijklmnopqrstuv";

std::string Config(const std::string& cards, const std::string& tail = "") {
  return "# Brackwall Firewall Configuration File\nconfig version 2.00\nhostname fw1\n"
         "hardware autodetect\ndomain-name example.net\nname-server 192.168.1.53\n"
         "clock timezone GMT+5\nclock server ntp.example.net\n"
         "password admin " +
         std::string(Hash) + " encrypted\npassword debug " + std::string(Hash) + " encrypted\n" +
         cards + "fixup ftp\nfixup irc\nfixup h323\nfixup mms\n" + tail +
         "ssh server enable\nssh 192.168.1.0/24\nhttp server enable\nhttp 192.168.1.7\n";
}

TPlan Plan(const std::string& text) { return PlanConfiguration(ParseConfig(text)); }

const TPlannedFile* File(const TPlan& plan, std::string_view path) {
  for (const TPlannedFile& file : plan.Files) {
    if (file.Path == path) return &file;
  }
  return nullptr;
}

std::string Content(const TPlan& plan, std::string_view path) {
  const TPlannedFile* file = File(plan, path);
  return file == nullptr ? "(not planned)" : file->Content;
}

bool Removes(const TPlan& plan, std::string_view path) {
  return std::find(plan.Removed.begin(), plan.Removed.end(), path) != plan.Removed.end();
}

constexpr std::string_view Header = "# Written by fwconfig from /mnt/quarra/config; do not edit.\n";

const std::string StaticCards =
    "interface eth0 address 203.0.113.2/24\ninterface eth2 address 192.168.1.1/255.255.255.0\n"
    "route 0.0.0.0/0 203.0.113.1\n";

TEST(Plan, FixedAddressesAndTheGatewayOnTheOutsideCard) {
  const TPlan plan = Plan(Config(StaticCards));
  EXPECT_FALSE(plan.Closed);
  EXPECT_EQ(plan.Errors, std::vector<std::string>{});
  EXPECT_EQ(Content(plan, "/run/systemd/network/10-fwconfig-eth0.network"),
            std::string(Header) +
                "[Match]\nName=eth0\n\n[Link]\nRequiredForOnline=no\n\n[Network]\n"
                "LinkLocalAddressing=no\nIPv6AcceptRA=no\nIPForward=ipv4\n"
                "ConfigureWithoutCarrier=yes\nAddress=203.0.113.2/24\nGateway=203.0.113.1\n");
  // The gateway is not on eth2's network: no route there; the dotted mask as its length.
  EXPECT_EQ(Content(plan, "/run/systemd/network/10-fwconfig-eth2.network"),
            std::string(Header) +
                "[Match]\nName=eth2\n\n[Link]\nRequiredForOnline=no\n\n[Network]\n"
                "LinkLocalAddressing=no\nIPv6AcceptRA=no\nIPForward=ipv4\n"
                "ConfigureWithoutCarrier=yes\nAddress=192.168.1.1/24\n");
  EXPECT_EQ(File(plan, "/run/systemd/network/10-fwconfig-eth1.network"), nullptr);
  // eth1 has no line: the catch-all keeps it down.
  EXPECT_NE(Content(plan, DownNetworkPath).find("Name=eth*\n\n[Link]\nActivationPolicy=down\n"),
            std::string::npos);
}

TEST(Plan, DhcpKeepsTheTypedResolverAndTimeServer) {
  const TPlan plan =
      Plan(Config("interface eth0 address dhcp\ninterface eth1 address 10.0.0.1/8\n"));
  const std::string eth0 = Content(plan, "/run/systemd/network/10-fwconfig-eth0.network");
  EXPECT_NE(
      eth0.find("DHCP=ipv4\n\n[DHCPv4]\nUseDNS=no\nUseNTP=no\nUseHostname=no\nUseDomains=no\n"),
      std::string::npos)
      << eth0;
  EXPECT_NE(eth0.find("\nSendHostname=no\nClientIdentifier=mac\n"), std::string::npos) << eth0;
  EXPECT_EQ(eth0.find("Address="), std::string::npos);
  EXPECT_NE(plan.Ruleset.find("udp sport 67 udp dport 68"), std::string::npos) << plan.Ruleset;
}

TEST(Plan, NameResolverTimeAndClock) {
  const TPlan plan = Plan(Config(StaticCards));
  EXPECT_EQ(plan.HostName, "fw1");
  EXPECT_EQ(Content(plan, HostNamePath), "fw1\n");
  EXPECT_EQ(Content(plan, HostsPath), std::string(Header) +
                                          "127.0.0.1\tlocalhost\n127.0.1.1\tfw1.example.net fw1\n"
                                          "::1\tlocalhost ip6-localhost ip6-loopback\n");
  EXPECT_EQ(Content(plan, ResolverPath),
            std::string(Header) + "search example.net\nnameserver 192.168.1.53\n");
  EXPECT_EQ(plan.LocalTimeTarget, "/usr/share/zoneinfo/Etc/GMT-5");
  EXPECT_EQ(Content(plan, TimeZonePath), "Etc/GMT-5\n");
  EXPECT_EQ(Content(plan, TimesyncDropInPath),
            std::string(Header) + "[Time]\nNTP=ntp.example.net\nFallbackNTP=\n");
}

TEST(Plan, SshFromTheAdministrationNetworkOnlyWithKeysOnTheConfigurationDisk) {
  const TPlan plan = Plan(Config(StaticCards));
  EXPECT_TRUE(plan.SshServer);
  EXPECT_EQ(Content(plan, SshDropInPath),
            std::string(Header) +
                "HostKey /mnt/quarra/ssh/ssh_host_ed25519_key\n"
                "HostKey /mnt/quarra/ssh/ssh_host_ecdsa_key\n"
                "PermitRootLogin no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                "PermitEmptyPasswords no\nDenyUsers root debug\n"
                "AllowUsers admin@192.168.1.0/24\n");
  EXPECT_EQ(plan.AdminHash, Hash);
  EXPECT_EQ(plan.DebugHash, Hash);
}

TEST(Plan, AdministrationNetworkWithHostBitsIsItsNetwork) {
  std::string text = Config(StaticCards);
  text.replace(text.find("ssh 192.168.1.0/24"), 18, "ssh 192.168.1.77/255.255.255.0");
  EXPECT_NE(Content(Plan(text), SshDropInPath).find("AllowUsers admin@192.168.1.0/24\n"),
            std::string::npos);
}

TEST(Plan, TheFilterGetsTheOutsideTheInsideAndTheAdministrationAddresses) {
  const TPlan plan = Plan(Config(StaticCards));
  EXPECT_EQ(Content(plan, RulesetPath), plan.Ruleset);
  EXPECT_NE(plan.Ruleset.find("oifname \"eth0\" masquerade"), std::string::npos) << plan.Ruleset;
  EXPECT_NE(plan.Ruleset.find("\"eth2\""), std::string::npos);
  EXPECT_NE(plan.Ruleset.find("192.168.1.0/24 tcp dport 22"), std::string::npos) << plan.Ruleset;
  EXPECT_NE(plan.Ruleset.find("192.168.1.7 tcp dport"), std::string::npos) << plan.Ruleset;
  EXPECT_EQ(plan.Notices.size(), 1U);  // mms
}

TEST(Plan, PppoePeerWithTheAccountQuotedAndPrivate) {
  const TPlan plan =
      Plan(Config("interface eth0 address pppoe\ninterface eth1 address 192.168.1.1/24\n"
                  "pppoe user acme@isp pass \"wo\\rd\n"));
  ASSERT_TRUE(plan.Pppoe);
  const TPlannedFile* peer = File(plan, PppoePeerPath);
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(peer->Mode, 0600U);
  EXPECT_NE(peer->Content.find("plugin rp-pppoe.so\nnic-eth0\nunit 0\nuser \"acme@isp\"\n"
                               "password \"pass \\\"wo\\\\rd\"\nhide-password\n"),
            std::string::npos)
      << peer->Content;
  EXPECT_NE(peer->Content.find("\ndefaultroute\n"), std::string::npos);
  // The link is up without an address; the policy's outside is the session.
  EXPECT_EQ(Content(plan, "/run/systemd/network/10-fwconfig-eth0.network").find("Address="),
            std::string::npos);
  EXPECT_NE(plan.Ruleset.find("oifname \"ppp0\" masquerade"), std::string::npos) << plan.Ruleset;
}

TEST(Plan, WithoutPppoeOrSshTheirFilesGo) {
  std::string text = Config(StaticCards);
  text.erase(text.find("ssh server enable\n"), 18);
  const TPlan plan = Plan(text);
  EXPECT_FALSE(plan.SshServer);
  EXPECT_FALSE(plan.Pppoe);
  EXPECT_EQ(Content(plan, SshDropInPath),
            std::string(Header) + "PermitRootLogin no\nDenyUsers *\n");
  EXPECT_TRUE(Removes(plan, PppoePeerPath));
  EXPECT_EQ(plan.Ruleset.find("dport 22"), std::string::npos);
}

TEST(Plan, CertificateForTheFullNameAndTheFixedAddresses) {
  const TPlan plan = Plan(Config(StaticCards));
  ASSERT_TRUE(plan.Certificate);
  EXPECT_EQ(plan.Certificate->CommonName, "fw1.example.net");
  EXPECT_EQ(plan.Certificate->Alternative,
            (std::vector<std::string>{"DNS:fw1.example.net", "IP:203.0.113.2", "IP:192.168.1.1"}));
}

TEST(Plan, ALongFullNameStandsInTheAlternativeNamesAndTheHostNameInTheCommonOne) {
  std::string text = Config(StaticCards);
  const std::string domain = std::string(60, 'd') + ".example.net";
  text.replace(text.find("example.net"), 11, domain);
  const TPlan plan = Plan(text);
  ASSERT_TRUE(plan.Certificate);
  EXPECT_EQ(plan.Certificate->CommonName, "fw1");
  EXPECT_EQ(plan.Certificate->Alternative.front(), "DNS:fw1." + domain);
}

// A bad line anywhere: the baseline stays, no card is configured, no server runs, and only the
// lines that let nothing in apply.
TEST(Plan, ABadLineLeavesTheBoxClosedWithTheStandAloneLines) {
  const TPlan plan = Plan(Config(StaticCards + "interface eth3 address 10.0.0.0/8\n"));
  EXPECT_TRUE(plan.Closed);
  EXPECT_EQ(plan.Errors, std::vector<std::string>{
                             "config:14: the address is its network's own or broadcast address"});
  EXPECT_TRUE(plan.Ruleset.empty());
  for (const TPlannedFile& file : plan.Files) {
    EXPECT_TRUE(file.Path == DownNetworkPath || !file.Path.starts_with("/run/systemd/network/"))
        << file.Path;
  }
  EXPECT_EQ(Content(plan, SshDropInPath),
            std::string(Header) + "PermitRootLogin no\nDenyUsers *\n");
  EXPECT_TRUE(Removes(plan, PppoePeerPath));
  EXPECT_TRUE(Removes(plan, RulesetPath));
  EXPECT_FALSE(plan.SshServer);
  EXPECT_FALSE(plan.Certificate);
  EXPECT_EQ(plan.HostName, "fw1");
  EXPECT_EQ(plan.LocalTimeTarget, "/usr/share/zoneinfo/Etc/GMT-5");
  EXPECT_EQ(plan.AdminHash, Hash);
  EXPECT_NE(File(plan, ResolverPath), nullptr);
}

TEST(Plan, NoConfigurationIsClosedWithItsError) {
  const TPlan plan = PlanWithoutConfiguration("config: cannot read /mnt/quarra/config");
  EXPECT_TRUE(plan.Closed);
  EXPECT_EQ(plan.Errors, std::vector<std::string>{"config: cannot read /mnt/quarra/config"});
  EXPECT_TRUE(plan.HostName.empty());
  EXPECT_TRUE(plan.AdminHash.empty());
  ASSERT_EQ(plan.Files.size(), 2U);
  EXPECT_EQ(plan.Files[0].Path, DownNetworkPath);
  EXPECT_EQ(plan.Files[1].Path, SshDropInPath);
}

TEST(Plan, PppdQuoting) {
  EXPECT_EQ(PppdQuoted("plain"), "\"plain\"");
  EXPECT_EQ(PppdQuoted("a \"b\" \\c #d"), "\"a \\\"b\\\" \\\\c #d\"");
}

}  // namespace
