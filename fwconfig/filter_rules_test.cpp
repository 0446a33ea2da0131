/*
 * Feeds hand-built filter inputs to BuildFilterRuleset and compares the nftables text it returns,
 * then drives ParseIpv4Network through tables of accepted and refused spellings. Nothing is loaded
 * into a kernel, so the checks are about exact wording and rule order. Typical() supplies a full
 * configuration that each ruleset test takes afresh and changes in one or two fields, so the tests
 * share no state and may run in any order. One test pins the complete text; the others search it
 * for lines that must or must not be there.
 */
#include "filter_rules.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Throws on a mistyped test address instead of passing nullopt on: in SshFrom or HttpsFrom nullopt
// means that the service is off, so a test would go on with a different policy than it meant to
// check.
TIpv4Network Net(std::string_view text) {
  const auto network = ParseIpv4Network(text);
  if (!network) throw std::invalid_argument("test address does not parse");
  return *network;
}

// The appliance as the interview leaves it: eth0 outside with a fixed address, two inside cards,
// every fixup, ssh and the status page from the administrator's host.
TFilterInput Typical() {
  TFilterInput input;
  input.OutsideInterface = "eth0";
  input.InsideInterfaces = {"eth1", "eth2"};
  // Both services get the same host on purpose. BuildFilterRuleset compares the formatted sources
  // and writes one ping rule for the two, which the full text below shows.
  input.SshFrom = Net("192.168.1.10");
  input.HttpsFrom = Net("192.168.1.10");
  input.Fixups = {.Ftp = true, .Irc = true, .H323 = true, .Mms = true};
  return input;
}

// Matches up to the line's end and back to the tab before it, so a rule with something added at
// either end is not found. One tab is enough for rules indented by two, since the search may start
// at the second.
bool Has(const std::string& text, std::string_view line) {
  return text.find("\t" + std::string(line) + "\n") != std::string::npos;
}

TEST(FilterRules, TypicalConfigurationGivesTheWholePolicy) {
  const TFilterRuleset ruleset = BuildFilterRuleset(Typical());
  // Order is part of what is compared. The ping rules must precede the established rule, or later
  // requests of one ping would bypass the limit, and the helper lines must precede the forward
  // accept, which ends the chain for the packet. A deliberate change of any rule has to be made
  // here too.
  EXPECT_EQ(ruleset.Text,
            "# The firewall's packet filter, made by fwconfig from the configuration.\n"
            "table inet fwconfig\n"
            "delete table inet fwconfig\n"
            "table ip fwconfig_nat\n"
            "delete table ip fwconfig_nat\n"
            "\n"
            "table inet fwconfig {\n"
            "\tct helper ftp {\n"
            "\t\ttype \"ftp\" protocol tcp\n"
            "\t\tl3proto ip\n"
            "\t}\n"
            "\n"
            "\tct helper irc {\n"
            "\t\ttype \"irc\" protocol tcp\n"
            "\t\tl3proto ip\n"
            "\t}\n"
            "\n"
            "\tct helper h323-ras {\n"
            "\t\ttype \"RAS\" protocol udp\n"
            "\t\tl3proto ip\n"
            "\t}\n"
            "\n"
            "\tct helper h323-q931 {\n"
            "\t\ttype \"Q.931\" protocol tcp\n"
            "\t\tl3proto ip\n"
            "\t}\n"
            "\n"
            "\tchain prerouting {\n"
            "\t\ttype filter hook prerouting priority raw; policy accept;\n"
            "\t\tiifname != \"lo\" meta nfproto ipv4 fib saddr . iif oif missing drop\n"
            "\t}\n"
            "\n"
            "\tchain input {\n"
            "\t\ttype filter hook input priority filter; policy drop;\n"
            "\t\tiifname \"lo\" accept\n"
            "\t\tiifname { \"eth1\", \"eth2\" } icmp type echo-request limit rate 10/second burst "
            "20 packets accept\n"
            "\t\tip saddr 192.168.1.10 icmp type echo-request limit rate 10/second burst 20 "
            "packets accept\n"
            "\t\ticmp type echo-request drop\n"
            "\t\tct state established,related accept\n"
            "\t\tct state invalid drop\n"
            "\t\tip saddr 192.168.1.10 tcp dport 22 accept\n"
            "\t\tip saddr 192.168.1.10 tcp dport { 80, 443 } accept\n"
            "\t}\n"
            "\n"
            "\tchain forward {\n"
            "\t\ttype filter hook forward priority filter; policy drop;\n"
            "\t\tct state established,related accept\n"
            "\t\tct state invalid drop\n"
            "\t\tiifname { \"eth1\", \"eth2\" } oifname \"eth0\" tcp dport 21 ct helper set "
            "\"ftp\"\n"
            "\t\tiifname { \"eth1\", \"eth2\" } oifname \"eth0\" tcp dport 6667 ct helper set "
            "\"irc\"\n"
            "\t\tiifname { \"eth1\", \"eth2\" } oifname \"eth0\" udp dport 1719 ct helper set "
            "\"h323-ras\"\n"
            "\t\tiifname { \"eth1\", \"eth2\" } oifname \"eth0\" tcp dport 1720 ct helper set "
            "\"h323-q931\"\n"
            "\t\tiifname { \"eth1\", \"eth2\" } oifname \"eth0\" meta nfproto ipv4 accept\n"
            "\t}\n"
            "\n"
            "\tchain output {\n"
            "\t\ttype filter hook output priority filter; policy accept;\n"
            "\t\ttcp dport 21 ct helper set \"ftp\"\n"
            "\t\ttcp dport 6667 ct helper set \"irc\"\n"
            "\t\tudp dport 1719 ct helper set \"h323-ras\"\n"
            "\t\ttcp dport 1720 ct helper set \"h323-q931\"\n"
            "\t}\n"
            "}\n"
            "\n"
            "table ip fwconfig_nat {\n"
            "\tchain postrouting {\n"
            "\t\ttype nat hook postrouting priority srcnat; policy accept;\n"
            "\t\tiifname { \"eth1\", \"eth2\" } oifname \"eth0\" masquerade\n"
            "\t}\n"
            "}\n");
  EXPECT_EQ(ruleset.Notices, std::vector<std::string>{"fwconfig: fixup mms: Linux has no "
                                                      "connection-tracking helper for MMS; the "
                                                      "line has no effect"});
}

TEST(FilterRules, NoFixupMeansNoHelperAndNoNotice) {
  TFilterInput input = Typical();
  input.Fixups = {};
  const TFilterRuleset ruleset = BuildFilterRuleset(input);
  // The word occurs both where a helper object is declared and where a rule assigns it, so one
  // search covers the declarations and the forward and output chains.
  EXPECT_EQ(ruleset.Text.find("helper"), std::string::npos);
  EXPECT_TRUE(ruleset.Notices.empty());
}

TEST(FilterRules, EachFixupBringsOnlyItsOwnHelpers) {
  // Present and Absent hold fragments, not whole lines. A short one such as "h323" rules out both
  // H.323 objects and every rule that names them.
  struct TCase {
    TFilterFixups Fixups;
    std::vector<std::string> Present, Absent;
  };
  // Each case names one fixup and leaves the others at their default of false. The MMS case
  // expects no helper at all, because that switch adds only a notice.
  const std::vector<TCase> cases = {
      {{.Ftp = true}, {"ct helper ftp {", "tcp dport 21 ct helper set \"ftp\""}, {"irc", "h323"}},
      {{.Irc = true}, {"ct helper irc {", "tcp dport 6667 ct helper set \"irc\""}, {"ftp", "h323"}},
      {{.H323 = true},
       {"type \"RAS\" protocol udp", "type \"Q.931\" protocol tcp",
        "udp dport 1719 ct helper set \"h323-ras\"", "tcp dport 1720 ct helper set \"h323-q931\""},
       {"ftp", "irc"}},
      {{.Mms = true}, {}, {"helper"}},
  };
  for (const TCase& c : cases) {
    TFilterInput input = Typical();
    input.Fixups = c.Fixups;
    const std::string text = BuildFilterRuleset(input).Text;
    for (const std::string& wanted : c.Present) {
      EXPECT_NE(text.find(wanted), std::string::npos) << wanted;
    }
    for (const std::string& unwanted : c.Absent) {
      EXPECT_EQ(text.find(unwanted), std::string::npos) << unwanted;
    }
  }
}

TEST(FilterRules, AdministrationAddressesStandAsNetworksWithoutHostBits) {
  TFilterInput input = Typical();
  input.SshFrom = Net("10.1.2.3/255.255.0.0");
  input.HttpsFrom = Net("172.16.9.9/20");
  const std::string text = BuildFilterRuleset(input).Text;
  EXPECT_TRUE(Has(text, "ip saddr 10.1.0.0/16 tcp dport 22 accept"));
  EXPECT_TRUE(Has(text, "ip saddr 172.16.0.0/20 tcp dport { 80, 443 } accept"));
  // Two different addresses: each may ping.
  EXPECT_TRUE(Has(text,
                  "ip saddr 10.1.0.0/16 icmp type echo-request limit rate 10/second burst "
                  "20 packets accept"));
  EXPECT_TRUE(Has(text,
                  "ip saddr 172.16.0.0/20 icmp type echo-request limit rate 10/second burst "
                  "20 packets accept"));
}

TEST(FilterRules, ServicesOffOpenNoPortToTheBox) {
  TFilterInput input = Typical();
  input.SshFrom.reset();
  input.HttpsFrom.reset();
  const std::string text = BuildFilterRuleset(input).Text;
  EXPECT_EQ(text.find("dport 22"), std::string::npos);
  EXPECT_EQ(text.find("443"), std::string::npos);
  // An address that is off loses its ping rule along with its port rule, so no source match
  // remains. The "fib saddr" of the prerouting chain does not contain this fragment.
  EXPECT_EQ(text.find("ip saddr"), std::string::npos);
  // Inside cards still get their answer to a ping.
  EXPECT_NE(text.find("iifname { \"eth1\", \"eth2\" } icmp type echo-request"), std::string::npos);
}

TEST(FilterRules, OnlyTheEnabledServiceIsOpen) {
  TFilterInput input = Typical();
  input.HttpsFrom.reset();
  std::string text = BuildFilterRuleset(input).Text;
  EXPECT_TRUE(Has(text, "ip saddr 192.168.1.10 tcp dport 22 accept"));
  EXPECT_EQ(text.find("443"), std::string::npos);

  // Starts again from the full input, because the status page's address was cleared above and this
  // half needs it back.
  input = Typical();
  input.SshFrom.reset();
  text = BuildFilterRuleset(input).Text;
  EXPECT_EQ(text.find("dport 22 "), std::string::npos);
  EXPECT_TRUE(Has(text, "ip saddr 192.168.1.10 tcp dport { 80, 443 } accept"));
}

TEST(FilterRules, PppoeOutsideMasqueradesBehindThePppLinkAndClampsSegments) {
  TFilterInput input = Typical();
  // The "ppp" prefix of the name is what makes BuildFilterRuleset add the segment size rule; there
  // is no separate switch for it.
  input.OutsideInterface = "ppp0";
  input.InsideInterfaces = {"eth1"};
  const std::string text = BuildFilterRuleset(input).Text;
  EXPECT_TRUE(Has(text, "iifname { \"eth1\" } oifname \"ppp0\" masquerade"));
  EXPECT_TRUE(Has(text, "iifname { \"eth1\" } oifname \"ppp0\" meta nfproto ipv4 accept"));
  EXPECT_TRUE(Has(text, "oifname \"ppp0\" tcp flags syn tcp option maxseg size set rt mtu"));
  EXPECT_EQ(text.find("\"eth0\""), std::string::npos);
  // The clamp stands before the rule that lets answers through: the SYN-ACK of a connection opened
  // from outside (an active FTP data connection) that leaves by the link is clamped too.
  EXPECT_LT(text.find("maxseg"), text.find("\t\tct state established,related accept\n\t\tct state "
                                           "invalid drop\n\t\tiifname { \"eth1\" } oifname"));
}

TEST(FilterRules, EthernetOutsideHasNoClampAndDhcpAnswersOnlyWhenAsked) {
  TFilterInput input = Typical();
  std::string text = BuildFilterRuleset(input).Text;
  EXPECT_EQ(text.find("maxseg"), std::string::npos);
  EXPECT_EQ(text.find("dport 68"), std::string::npos);
  input.OutsideDhcp = true;
  text = BuildFilterRuleset(input).Text;
  EXPECT_TRUE(Has(text, "iifname \"eth0\" udp sport 67 udp dport 68 accept"));
}

TEST(FilterRules, NoInsideCardForwardsNothing) {
  TFilterInput input = Typical();
  // With no inside card the builder leaves out every rule that would need the card set, rather
  // than writing an empty one. The fixups may stay on: their output chain rules match by port and
  // name no card.
  input.InsideInterfaces.clear();
  const std::string text = BuildFilterRuleset(input).Text;
  EXPECT_EQ(text.find("masquerade"), std::string::npos);
  EXPECT_EQ(text.find("oifname"), std::string::npos);
  // Both chains are still written, so the forward chain's drop policy holds even with no rule to
  // let new connections through.
  EXPECT_NE(text.find("type filter hook forward priority filter; policy drop;"), std::string::npos);
  EXPECT_NE(text.find("type nat hook postrouting"), std::string::npos);
}

TEST(FilterRules, OutsideAnswersOnlyToWhatWasOpened) {
  const std::string text = BuildFilterRuleset(Typical()).Text;
  // Nothing names the outside card as a source except DHCP (off here): what comes from it gets in
  // only through the connection-tracking rules.
  EXPECT_EQ(text.find("iifname \"eth0\""), std::string::npos);
  EXPECT_EQ(text.find("iifname { \"eth0\""), std::string::npos);
  EXPECT_NE(text.find("type filter hook input priority filter; policy drop;"), std::string::npos);
}

TEST(FilterRules, InterfaceNamesThatCouldChangeTheRulesAreRefused) {
  // Quotes, blanks, separators and line ends would break out of the quoted name in the nft text.
  // The long entry has 16 characters, one over the limit. The last is built by length because a
  // "\0" literal would convert to an empty string and repeat the first case.
  const std::vector<std::string> bad = {
      "",
      "eth0\"",
      "eth0 accept",
      "eth0;",
      "eth0}",
      "eth0\n",
      "eth/0",
      "eth:0",
      ".",
      "..",
      "a\\b",
      "eth0#",
      "eth\t0",
      "abcdefghijklmnop",
      std::string(1, '\0'),
  };
  for (const std::string& name : bad) {
    EXPECT_FALSE(IsValidInterfaceName(name)) << name;
    TFilterInput outside = Typical();
    outside.OutsideInterface = name;
    EXPECT_THROW(BuildFilterRuleset(outside), std::invalid_argument) << name;
    TFilterInput inside = Typical();
    // The bad name is added after two good ones, so the refusal has to come from a check of every
    // inside card, not just the first.
    inside.InsideInterfaces.push_back(name);
    EXPECT_THROW(BuildFilterRuleset(inside), std::invalid_argument) << name;
  }
  // The last name has exactly 15 characters, the longest that is accepted.
  for (const std::string name : {"eth0", "ppp0", "eth15", "br-lan", "vlan.10", "abcdefghijklmno"}) {
    EXPECT_TRUE(IsValidInterfaceName(name)) << name;
  }
}

TEST(FilterRules, InsideCardsMustBeDistinctAndNotTheOutside) {
  TFilterInput input = Typical();
  input.InsideInterfaces = {"eth1", "eth0"};
  // The message is compared as well, since all refusals share one exception type and the type
  // alone would not tell which check fired.
  try {
    BuildFilterRuleset(input);
    ADD_FAILURE() << "outside card taken as inside";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "inside interface eth0: it is the outside interface");
  }
  // The third name is looked up among the two before it and found at the first place, so the
  // repeat is caught although the two are not neighbours.
  input.InsideInterfaces = {"eth1", "eth2", "eth1"};
  try {
    BuildFilterRuleset(input);
    ADD_FAILURE() << "card named twice";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "inside interface eth1: named twice");
  }
}

TEST(FilterRules, MaskLengthOutOfRangeIsRefused) {
  for (const int bits : {-1, 33, 1000}) {
    TFilterInput input = Typical();
    // The struct is filled directly because the parser never returns such lengths. They must be
    // refused before any text is formatted: 33 would make MaskOfPrefix shift by a negative count,
    // which is undefined.
    input.SshFrom = TIpv4Network{0x0a000001, bits};
    EXPECT_THROW(BuildFilterRuleset(input), std::invalid_argument) << bits;
  }
  TFilterInput everyone = Typical();
  everyone.HttpsFrom = TIpv4Network{0x0a000001, 0};
  EXPECT_TRUE(Has(BuildFilterRuleset(everyone).Text,
                  "ip saddr 0.0.0.0/0 tcp dport { 80, 443 } "
                  "accept"));
}

TEST(ParseIpv4Network, AcceptsHostsBitsAndDottedMasks) {
  struct TCase {
    std::string_view Text;
    uint32_t Address;
    int PrefixLength;
  };
  const std::vector<TCase> cases = {
      {"192.168.1.10", 0xc0a8010a, 32},
      {"10.0.0.0/8", 0x0a000000, 8},
      {"10.1.2.3/24", 0x0a010203, 24},
      {"0.0.0.0/0", 0, 0},
      {"1.2.3.4/255.255.255.0", 0x01020304, 24},
      {"1.2.3.4/255.255.255.255", 0x01020304, 32},
      {"1.2.3.4/0.0.0.0", 0x01020304, 0},
      {"255.255.255.255/32", 0xffffffff, 32},
      {"010.0.0.1", 0x0a000001, 32},
  };
  for (const TCase& c : cases) {
    const auto network = ParseIpv4Network(c.Text);
    // Stops the test on a failed parse, since the next line dereferences the result.
    ASSERT_TRUE(network.has_value()) << c.Text;
    EXPECT_EQ(*network, (TIpv4Network{c.Address, c.PrefixLength})) << c.Text;
  }
}

TEST(ParseIpv4Network, RefusesEverythingElse) {
  for (const std::string_view text :
       {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4/33", "1.2.3.4/", "1.2.3.4/255.0.255.0",
        "1.2.3.4/255.255.255.1", "1.2.3.-4", "1.2.3.+4", " 1.2.3.4", "1.2.3.4 ", "1..2.3",
        "1.2.3.4/8/8", "1.2.3.4/008", "1.2.3.0004", "a.b.c.d", "1.2.3.4/24;"}) {
    EXPECT_FALSE(ParseIpv4Network(text).has_value()) << text;
  }
}

}  // namespace
