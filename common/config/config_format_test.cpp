/*
 * Checks the configuration parser and formatter against exact texts: a complete file must survive
 * a round trip, and bad input must give exact error strings. A shared builder makes a valid file
 * with room for spliced lines, and a helper flattens parse errors to text so that line numbers and
 * wording are compared together. Three parameterized suites cover lines spliced into a valid file,
 * single values alone after the version line, and gateways against card sets. The remaining tests
 * cover rules between lines, refusal of a whole file, the size limit and the address type. The
 * error wording is part of the contract here, so rewording a message means changing these tables.
 */
#include "config_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Stands in both password lines of the built file and is compared with the parsed value, so it
// must keep a shape that the parser's hash check accepts.
constexpr std::string_view Hash = "$1$fleet001$abcdefghijklmnopqrstuv";

// Turns the errors into their printed form in the order the parser gave them. Comparing the whole
// vector then also fails on an extra, missing or reordered error.
std::vector<std::string> Errors(const TConfigParse& parsed) {
  std::vector<std::string> lines;
  for (const TConfigError& error : parsed.Errors) lines.push_back(FormatConfigError(error));
  return lines;
}

// A good file of the interview's shape, with extra lines spliced in after line 2.
std::string File(const std::string& extra = "") {
  return "# Brackwall Firewall Configuration File\n"
         "config version 2.00\n" +
         extra +
         "hostname fw1\n"
         "hardware autodetect\n"
         "domain-name example.net\n"
         "name-server 192.168.1.53\n"
         "clock timezone pst\n"
         "clock server ntp.example.net\n"
         "password admin " +
         std::string(Hash) +
         " encrypted\n"
         "password debug " +
         std::string(Hash) +
         " encrypted\n"
         "interface eth0 address 192.168.1.1/24\n"
         "interface eth2 address 10.0.0.1/255.0.0.0\n"
         "route 0.0.0.0/0 192.168.1.254\n"
         "fixup ftp\nfixup irc\nfixup h323\nfixup mms\n"
         "ssh server enable\nssh 192.168.1.0/24\nhttp server enable\nhttp 192.168.1.0/24\n";
}

TEST(ConfigParse, TheInterviewsFileGivesEverySetting) {
  const TConfigParse parsed = ParseConfig(File());
  // Stops here on any error and prints the messages, which tell more than the field mismatches
  // that would follow.
  ASSERT_EQ(Errors(parsed), std::vector<std::string>{});
  const TConfigSettings& s = parsed.Settings;
  EXPECT_EQ(s.HostName, "fw1");
  EXPECT_EQ(s.DomainName, "example.net");
  EXPECT_EQ(s.NameServer, (TMaskedAddress{0xc0a80135, 32, mfNone}));
  EXPECT_EQ(s.TimeZone, "pst");
  EXPECT_EQ(s.AdminHash, Hash);
  // An assertion that ends the test, because the next lines index the vector.
  ASSERT_EQ(s.Cards.size(), 2U);
  EXPECT_EQ(s.Cards[0], (TCardSetting{0, cmStatic, {0xc0a80101, 24, mfBits}}));
  EXPECT_EQ(s.Cards[1], (TCardSetting{2, cmStatic, {0x0a000001, 8, mfDotted}}));
  EXPECT_EQ(s.DefaultGateway, (TMaskedAddress{0xc0a801fe, 32, mfNone}));
  // A network's own address is accepted here, while a card with the same address and mask would be
  // refused.
  EXPECT_EQ(s.SshFrom, (TMaskedAddress{0xc0a80100, 24, mfBits}));
  // The round trip must match byte for byte, including mask forms, line order and the last line
  // feed.
  EXPECT_EQ(FormatConfig(s), File());
}

TEST(ConfigParse, CommentsAndBlankLinesAreSkippedAndALastLineNeedsNoLineFeed) {
  const TConfigParse parsed = ParseConfig("# a note\n\nconfig version 2.00\n\nhostname fw2");
  ASSERT_TRUE(parsed.Ok());
  EXPECT_EQ(parsed.Settings.HostName, "fw2");
}

// A card without a mask does not get the 32 bits that a server address gets. Its first octet
// decides: 10 gives 8 bits, 172 gives 16 and 192 gives 24.
TEST(ConfigParse, CardKeywordsInAnyCaseAndAddressesWithoutMaskTakeTheirClass) {
  const TConfigParse parsed = ParseConfig(
      "config version 2.00\ninterface eth0 address DHCP\ninterface eth1 address 172.16.4.1\n"
      "interface eth3 address 192.168.9.1\ninterface eth4 address 10.9.9.9\n");
  ASSERT_TRUE(parsed.Ok());
  EXPECT_EQ(parsed.Settings.Cards[0].Mode, cmDhcp);
  // Card() looks up by card number and returns nullptr for an absent one. The Ok() assertion above
  // comes first, so a line refused with an error ends the test before these dereferences.
  EXPECT_EQ(parsed.Settings.Card(1)->Address.PrefixLength, 16);
  EXPECT_EQ(parsed.Settings.Card(3)->Address.PrefixLength, 24);
  EXPECT_EQ(parsed.Settings.Card(4)->Address.PrefixLength, 8);
}

// One line to splice into the valid file, with the full text of the single error it must cause.
struct TBadLine {
  std::string Line;
  std::string Error;  // for the line spliced in as line 3
};

class ConfigBadLine : public testing::TestWithParam<TBadLine> {};

// Each bad line is named by its number and a reason that never repeats its value; the rest of
// the file still gives its settings.
TEST_P(ConfigBadLine, IsNamedByNumberWithoutItsValue) {
  const TBadLine& bad = GetParam();
  const TConfigParse parsed = ParseConfig(File(bad.Line + "\n"));
  // Exactly one error is expected, so a bad line must not set off further errors in the good lines
  // around it.
  EXPECT_EQ(Errors(parsed), std::vector<std::string>{bad.Error});
  EXPECT_FALSE(parsed.Refused);
  // The domain name comes after the spliced line, which shows that parsing went on past the error.
  EXPECT_EQ(parsed.Settings.DomainName, "example.net");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigBadLine,
    testing::Values(
        TBadLine{"hostnam fw1", "config:3: not a configuration line"},
        TBadLine{"hostname fw1", "config:4: given twice"},  // the file's own comes after
        TBadLine{"interface eth1 address 10.0.0.256/8", "config:3: not an address"},
        TBadLine{"interface eth1 address 10.1/8", "config:3: not an address"},
        TBadLine{"interface eth1 address 010.0.0.1/8",
                 "config:3: a number of the address has a leading zero"},
        TBadLine{"interface eth1 address 0x0a.0.0.1/8", "config:3: not an address"},
        TBadLine{"interface eth1 address 10.0.0.1/33",
                 "config:3: not a mask (0 to 32 bits, or a dotted mask)"},
        TBadLine{"interface eth1 address 10.0.0.1/255.0.255.0",
                 "config:3: the mask's bits are not contiguous"},
        TBadLine{"interface eth1 address 10.0.0.1/8 ",
                 "config:3: not a mask (0 to 32 bits, or a dotted mask)"},
        TBadLine{"interface eth1 address 10.0.0.1/08",
                 "config:3: a number of the mask has a leading zero"},
        TBadLine{"interface eth1 address 192.168.1.0/30",
                 "config:3: the address is its network's own or broadcast address"},
        TBadLine{"interface eth1 address 192.168.1.3/30",
                 "config:3: the address is its network's own or broadcast address"},
        TBadLine{"interface eth1 address 0.0.0.0", "config:3: not an address a card can have"},
        TBadLine{"interface eth1 address 255.255.255.255",
                 "config:3: not an address a card can have"},
        TBadLine{"interface eth1 address 10.0.0.0/8",
                 "config:3: the address is its network's own or broadcast address"},
        TBadLine{"interface eth1 address 10.255.255.255/8",
                 "config:3: the address is its network's own or broadcast address"},
        TBadLine{"interface eth1 address 127.0.0.1/8", "config:3: not an address a card can have"},
        TBadLine{"interface eth1 address 224.0.0.1/4", "config:3: not an address a card can have"},
        TBadLine{"interface eth1 address 10.0.0.1/0", "config:3: a card's mask cannot be empty"},
        TBadLine{"interface eth1 address dhcp", "config:3: dhcp and pppoe are for eth0 only"},
        TBadLine{"interface eth0 address 192.168.1.2/24", "config:12: card given twice"},
        TBadLine{"interface eth01 address 10.0.0.1/8", "config:3: not a card name"},
        TBadLine{"interface wlan0 address 10.0.0.1/8", "config:3: not a configuration line"},
        TBadLine{"route 10.0.0.0/8 192.168.1.1",
                 "config:3: only the default route 0.0.0.0/0 is taken"},
        TBadLine{"fixup sip", "config:3: not a fixup of the list"},
        TBadLine{"hostname fw1\r", "config:3: carriage return at the end of the line"}),
    [](const testing::TestParamInfo<TBadLine>& info) {
      // Test names in GoogleTest may hold only letters, digits and underscores and must be unique,
      // so the index is used instead of the line's text. Inserting a case in the middle renumbers
      // those after it.
      return "Case" + std::to_string(info.index);
    });

// One line and the reason alone; the test adds the "config:2: " prefix.
struct TBadValue {
  std::string Line;
  std::string Reason;
};

class ConfigBadValue : public testing::TestWithParam<TBadValue> {};

// A single-valued line alone in a file, so that its own check speaks.
TEST_P(ConfigBadValue, IsRefusedWithItsReason) {
  const TConfigParse parsed = ParseConfig("config version 2.00\n" + GetParam().Line + "\n");
  EXPECT_EQ(Errors(parsed), std::vector<std::string>{"config:2: " + GetParam().Reason});
  // Equality with default settings shows that the refused value left nothing behind, not even a
  // part of it.
  EXPECT_EQ(parsed.Settings, TConfigSettings{});
}

// Where a value breaks two rules, the expected reason fixes which check speaks first. The
// 186-letter label plus ".net" is 190 characters: its label is over 63 as well, but the total
// limit of 189 is what gets reported. With 64 letters plus ".net" the total is only 68, so the
// label limit speaks. Time servers may be names or addresses: "10.1" is judged as an address,
// while "ntp.10" is a name refused for its numeric last label.
INSTANTIATE_TEST_SUITE_P(
    Values, ConfigBadValue,
    testing::Values(
        TBadValue{"hostname -fw1", "a label of the name begins or ends with a hyphen"},
        TBadValue{"hostname fw-", "a label of the name begins or ends with a hyphen"},
        TBadValue{"hostname fw.", "a host name ends without a dot (the domain follows it)"},
        TBadValue{"hostname fw.-a", "a label of the name begins or ends with a hyphen"},
        TBadValue{"hostname fw_1", "a name holds only letters, digits, hyphens and dots"},
        TBadValue{"hostname fw..one", "a label of the name is empty"},
        TBadValue{"hostname " + std::string(64, 'a'), "a host name is at most 63 characters"},
        TBadValue{"hostname fw 1", "a name holds only letters, digits, hyphens and dots"},
        TBadValue{"hostname ", "not a host name"},
        TBadValue{"domain-name .example.net", "a label of the name is empty"},
        TBadValue{"domain-name example-.net", "a label of the name begins or ends with a hyphen"},
        TBadValue{"domain-name " + std::string(64, 'a') + ".net",
                  "a label of the name is over 63 characters"},
        TBadValue{"domain-name " + std::string(186, 'a') + ".net",
                  "a domain name is at most 189 characters"},
        TBadValue{"domain-name example.net..", "a label of the name is empty"},
        TBadValue{"domain-name example net", "a name holds only letters, digits, hyphens and dots"},
        TBadValue{"domain-name ", "not a domain name"},
        TBadValue{"name-server 0.0.0.0", "not an address a server can have"},
        TBadValue{"name-server my.dns", "not an address"},
        TBadValue{"clock timezone Europe/Paris", "not a time zone of the list"},
        TBadValue{"clock server ntp;reboot", "not a host name or address"},
        TBadValue{"clock server 010.0.0.1", "a number of the address has a leading zero"},
        TBadValue{"clock server 10.1", "not an address"},
        TBadValue{"clock server 127.0.0.1", "not an address a server can have"},
        TBadValue{"clock server ntp-.example", "a label of the name begins or ends with a hyphen"},
        TBadValue{"clock server ntp.10", "the name's last label is all digits, as an address's"},
        TBadValue{"password admin s3cret",
                  "a password must be given as its hash, followed by \"encrypted\""},
        TBadValue{"password admin $1$ab:c$defghijklmnop encrypted", "not a password hash"},
        TBadValue{"password debug $1$ab$de encrypted", "not a password hash"},
        TBadValue{"route 0.0.0.0/0 192.168.1.254/24", "a gateway is written without a mask"},
        TBadValue{"route 0.0.0.0/0 255.255.255.255", "not an address a gateway can have"},
        TBadValue{"pppoe user acme", "a pppoe user line needs a user name and a password"},
        TBadValue{"pppoe user acme \x1b[2J", "control character in the account"},
        TBadValue{"ssh 0.0.0.0", "not an address a host can have"},
        TBadValue{"http 239.1.1.1/32", "not an address a host can have"},
        TBadValue{"config version 2.00", "given twice"}),
    [](const testing::TestParamInfo<TBadValue>& info) {
      return "Case" + std::to_string(info.index);
    });

// Dropping one line can take another with it: eth0 falls for want of an account, and then the
// gateway has no fixed eth0 to stand on. The errors still come in line order.
TEST(ConfigParse, LinesThatCannotStandWithoutAnotherAreDropped) {
  const TConfigParse parsed = ParseConfig(
      "config version 2.00\n"
      "interface eth0 address pppoe\n"  // 2: no account
      "interface eth1 address 192.168.1.1/24\n"
      "route 0.0.0.0/0 10.9.9.9\n"  // 4: eth0 is dropped
      "ssh server enable\n"         // 5: no address
      "http server enable\nhttp 192.168.1.7\n");
  EXPECT_EQ(Errors(parsed),
            (std::vector<std::string>{"config:2: pppoe needs a pppoe user line",
                                      "config:4: the gateway needs eth0 with a fixed address",
                                      "config:5: ssh server enable needs an ssh address line"}));
  const TConfigSettings& s = parsed.Settings;
  EXPECT_EQ(s.Cards.size(), 1U);
  // The position in Cards is not the card number: with eth0 dropped, eth1 moves to index 0.
  EXPECT_EQ(s.Cards[0].Number, 1);
  EXPECT_FALSE(s.DefaultGateway);
  EXPECT_FALSE(s.SshServer);
  // The counterpart of the ssh case: the http server has its address line and stays on, although
  // other lines of the file failed.
  EXPECT_TRUE(s.HttpServer);
}

// A set of cards and one gateway, with the expected outcome. Each interface line must end in a
// line feed, because the route is appended directly and the error's line number is counted from
// the line feeds.
struct TGatewayCase {
  std::string Cards;  // the interface lines
  std::string Gateway;
  std::string Error;  // empty: the route stands
};

class ConfigGateway : public testing::TestWithParam<TGatewayCase> {};

// The outside is where the default route is: a gateway on an inside card's network would take
// the route off the card that the policy forwards and masquerades to.
TEST_P(ConfigGateway, StandsOnlyOnEth0sNetwork) {
  const TGatewayCase& c = GetParam();
  const TConfigParse parsed =
      ParseConfig("config version 2.00\n" + c.Cards + "route 0.0.0.0/0 " + c.Gateway + "\n");
  if (c.Error.empty()) {
    EXPECT_EQ(Errors(parsed), std::vector<std::string>{});
    EXPECT_EQ(parsed.Settings.DefaultGateway, ParseMaskedAddress(c.Gateway));
  } else {
    // The route's line is the version line, plus one line for each card, plus one. Two cards give
    // 1 + 2 + 1 = 4.
    const std::string line =
        std::to_string(1 + std::count(c.Cards.begin(), c.Cards.end(), '\n') + 1);
    EXPECT_EQ(Errors(parsed), std::vector<std::string>{"config:" + line + ": " + c.Error});
    // A refused gateway must be absent from the settings as well as reported.
    EXPECT_FALSE(parsed.Settings.DefaultGateway);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigGateway,
    testing::Values(
        TGatewayCase{
            "interface eth0 address 203.0.113.2/24\ninterface eth1 address 192.168.1.1/24\n",
            "203.0.113.1", ""},
        TGatewayCase{"interface eth0 address 10.0.0.2/31\n", "10.0.0.3", ""},
        TGatewayCase{"interface eth0 address 10.0.0.1\n", "10.200.0.1", ""},
        TGatewayCase{
            "interface eth0 address 203.0.113.2/24\ninterface eth1 address 192.168.1.1/24\n",
            "192.168.1.254", "the gateway is not on eth0's network"},
        TGatewayCase{"interface eth1 address 192.168.1.1/24\n", "192.168.1.254",
                     "the gateway needs eth0 with a fixed address"},
        TGatewayCase{"interface eth0 address dhcp\ninterface eth1 address 192.168.1.1/24\n",
                     "192.168.1.254", "the default route of dhcp is its lease's"},
        TGatewayCase{"interface eth0 address 203.0.113.2/24\n", "203.0.113.2",
                     "the gateway is eth0's own address"},
        TGatewayCase{"interface eth0 address 203.0.113.2/24\n", "203.0.113.0",
                     "the gateway is eth0's network's own or broadcast address"},
        TGatewayCase{"interface eth0 address 203.0.113.2/30\n", "203.0.113.3",
                     "the gateway is eth0's network's own or broadcast address"}),
    [](const testing::TestParamInfo<TGatewayCase>& info) {
      return "Case" + std::to_string(info.index);
    });

TEST(ConfigParse, APointToPointCardHasNoNetworkOrBroadcastAddress) {
  for (const char* address : {"192.168.1.0/31", "192.168.1.1/31", "192.168.1.3/32"}) {
    const TConfigParse parsed =
        ParseConfig(std::string("config version 2.00\ninterface eth1 address ") + address + "\n");
    // The address is streamed into the message because the loop shares one test; the non-fatal
    // check lets the other addresses still run.
    EXPECT_EQ(Errors(parsed), std::vector<std::string>{}) << address;
    EXPECT_EQ(parsed.Settings.Cards.size(), 1U) << address;
  }
}

TEST(ConfigParse, PppoeAccountAndRouteMustMatchEth0) {
  // The dependency holds in both directions: pppoe on eth0 needs an account, and an account needs
  // pppoe on eth0. The error is put on the account line, not on the card's.
  EXPECT_EQ(Errors(ParseConfig("config version 2.00\ninterface eth0 address 10.0.0.1/8\n"
                               "pppoe user a b\n")),
            std::vector<std::string>{"config:3: a pppoe user line needs eth0 on pppoe"});
  // The gateway is on eth1's network, yet the reason names pppoe: eth0's mode is judged before the
  // gateway's network.
  const TConfigParse pppoe = ParseConfig(
      "config version 2.00\ninterface eth0 address pppoe\ninterface eth1 address 10.0.0.1/8\n"
      "route 0.0.0.0/0 10.0.0.2\npppoe user acme pass word\n");
  EXPECT_EQ(Errors(pppoe),
            std::vector<std::string>{"config:4: the default route of pppoe is its link's"});
  // The user name ends at the first space and the password is the rest of the line, so a password
  // may hold spaces.
  EXPECT_EQ(pppoe.Settings.Pppoe, (TPppoeAccount{"acme", "pass word"}));
}

TEST(ConfigParse, TheWholeFileIsRefusedForItsSizeANulOrItsVersion) {
  // The excess is a comment after a valid file, so nothing but the size can cause the refusal.
  const std::string big = File() + "#" + std::string(MaxConfigBytes, 'x') + "\n";
  const TConfigParse tooBig = ParseConfig(big);
  EXPECT_TRUE(tooBig.Refused);
  EXPECT_EQ(Errors(tooBig), std::vector<std::string>{"config: the file is over 65536 bytes"});

  std::string withNul = File();
  withNul.insert(withNul.find("domain-name") + 3, 1, '\0');
  const TConfigParse nul = ParseConfig(withNul);
  EXPECT_TRUE(nul.Refused);
  EXPECT_EQ(Errors(nul), std::vector<std::string>{"config:5: NUL byte"});
  EXPECT_EQ(nul.Settings, TConfigSettings{});

  std::string other = File();
  other.replace(other.find("2.00"), 4, "3.00");
  // The bogus last line must add no second error: once the version is refused, the other lines are
  // not reported.
  const TConfigParse version = ParseConfig(other + "bogus line\n");
  EXPECT_TRUE(version.Refused);
  EXPECT_EQ(Errors(version), std::vector<std::string>{"config:2: another config version"});
  EXPECT_EQ(version.Settings, TConfigSettings{});

  // A good line does not make up for the missing version. With no line to blame, the error carries
  // no number, and empty input gives the same one.
  const TConfigParse none = ParseConfig("hostname fw1\n");
  EXPECT_EQ(Errors(none), std::vector<std::string>{"config: no config version line"});
  EXPECT_EQ(Errors(ParseConfig("")), std::vector<std::string>{"config: no config version line"});
}

TEST(ConfigParse, AFileOfExactlyTheLimitIsRead) {
  std::string text = "config version 2.00\nhostname fw1\n#";
  // The size is read before the append, and the 1 leaves room for the line feed. The text so far
  // is 34 bytes, so 65501 letters and one line feed bring it to 65536.
  text += std::string(MaxConfigBytes - text.size() - 1, 'x') + "\n";
  ASSERT_EQ(text.size(), MaxConfigBytes);
  // The limit is inclusive: a file is refused from one byte above it.
  EXPECT_TRUE(ParseConfig(text).Ok());
}

// Tests the address type by itself, without the rules for cards, servers and gateways. That is why
// a zero mask parses here although a card with one is refused.
TEST(MaskedAddress, FormsAndTheirText) {
  EXPECT_EQ(ParseMaskedAddress("1.2.3.4"), (TMaskedAddress{0x01020304, 32, mfNone}));
  EXPECT_EQ(ParseMaskedAddress("1.2.3.4/0"), (TMaskedAddress{0x01020304, 0, mfBits}));
  EXPECT_EQ(ParseMaskedAddress("1.2.3.4/255.255.255.252"),
            (TMaskedAddress{0x01020304, 30, mfDotted}));
  EXPECT_EQ(ParseMaskedAddress("1.2.3.4/0.0.0.0"), (TMaskedAddress{0x01020304, 0, mfDotted}));
  // Numbers must be bare digits: signs, spaces and leading zeros are refused, as are missing parts
  // and masks with gaps.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.", "1.2.3.4/", "1.2.3.4/-1", "1.2.3.4/+8",
                          "1.2.3.4/08", " 1.2.3.4", "1.2.3.-4", "1.2.3.4/255.255.0.255"}) {
    EXPECT_FALSE(ParseMaskedAddress(bad)) << bad;
  }
  EXPECT_EQ(FormatMaskedAddress({0x0a000001, 8, mfDotted}), "10.0.0.1/255.0.0.0");
  // With mfNone the prefix is left out of the text even when it is not 32. A card whose mask came
  // from its class is thus written back without one.
  EXPECT_EQ(FormatMaskedAddress({0x0a000001, 8, mfNone}), "10.0.0.1");
  // Zero and 32 are the edges. Shifting a 32-bit value by 32 is undefined in C++, so a mask built
  // by a shift needs care at zero.
  EXPECT_EQ(PrefixMask(0), 0U);
  EXPECT_EQ(PrefixMask(32), 0xffffffffU);
  EXPECT_EQ(PrefixMask(20), 0xfffff000U);
}

}  // namespace
