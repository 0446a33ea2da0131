/*
 * Checks the configuration value rules through tables of texts, comparing the fault wording
 * itself, so rewording a message means changing its rows here. One table sends every row through a
 * function pointer; readers that return an address together with a fault are first narrowed to the
 * fault. A second table feeds parsed addresses into the gateway rule, which needs two values at
 * once. The closing test looks at the parsed address, its mask length and the form the mask was
 * written in.
 */
#include "config_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row of the rule table. Rule is a plain function pointer, so a function of another signature
// needs a wrapper such as CardAddressFault before it can stand in a row.
struct TValueCase {
  std::string_view (*Rule)(std::string_view);
  std::string Text;
  std::string Fault;  // empty: the value stands
};

// These four wrappers drop the parsed address and hand on the fault alone. The view they return
// outlives the reader's temporary result, so the characters of a fault must be stored somewhere
// that lasts longer than that result.
std::string_view CardAddressFault(std::string_view text) { return ReadCardAddress(text).Fault; }
std::string_view GatewayAddressFault(std::string_view text) { return ReadGateway(text).Fault; }
std::string_view NameServerFault(std::string_view text) { return ReadNameServer(text).Fault; }
std::string_view AdminAddressFault(std::string_view text) { return ReadAdminAddress(text).Fault; }

class ConfigValue : public testing::TestWithParam<TValueCase> {};

TEST_P(ConfigValue, StandsOrIsRefusedWithItsFault) {
  const TValueCase& c = GetParam();
  // An accepted text compares equal because its fault is the empty string. The text is printed on
  // failure since the generated test name carries nothing but an index.
  EXPECT_EQ(c.Rule(c.Text), c.Fault) << c.Text;
}

// The longest label the rules accept. Appending one letter gives 64 characters, the shortest label
// that is too long.
const std::string Label63(63, 'a');

INSTANTIATE_TEST_SUITE_P(
    Rules, ConfigValue,
    testing::Values(
        TValueCase{HostNameFault, "fw1", ""}, TValueCase{HostNameFault, "fw-1.office", ""},
        TValueCase{HostNameFault, "1", ""}, TValueCase{HostNameFault, Label63, ""},
        TValueCase{HostNameFault, "fw.", "a host name ends without a dot (the domain follows it)"},
        TValueCase{HostNameFault, "fw-", "a label of the name begins or ends with a hyphen"},
        TValueCase{HostNameFault, "-fw", "a label of the name begins or ends with a hyphen"},
        TValueCase{HostNameFault, ".fw", "a label of the name is empty"},
        TValueCase{HostNameFault, Label63 + "a", "a host name is at most 63 characters"},
        TValueCase{HostNameFault, "f_w", "a name holds only letters, digits, hyphens and dots"},
        TValueCase{HostNameFault, "", "not a host name"},
        TValueCase{DomainNameFault, "example.net.", ""},
        TValueCase{DomainNameFault, Label63 + "." + Label63 + "." + std::string(61, 'a'), ""},
        TValueCase{DomainNameFault, Label63 + "." + Label63 + "." + std::string(61, 'a') + ".", ""},
        TValueCase{DomainNameFault, Label63 + "." + Label63 + "." + std::string(62, 'a'),
                   "a domain name is at most 189 characters"},
        TValueCase{DomainNameFault, Label63 + "a.net", "a label of the name is over 63 characters"},
        TValueCase{DomainNameFault, ".", "a label of the name is empty"},
        TValueCase{TimeServerFault, "pool.ntp.org.", ""}, TValueCase{TimeServerFault, "ntp1", ""},
        TValueCase{TimeServerFault, "192.0.2.1", ""},
        TValueCase{TimeServerFault, "12345", "not an address"},
        TValueCase{TimeServerFault, "ntp.10",
                   "the name's last label is all digits, as an address's"},
        TValueCase{TimeServerFault, "224.0.0.1", "not an address a server can have"},
        TValueCase{TimeZoneFault, "gMt+12", ""},
        TValueCase{TimeZoneFault, "GMT+13", "not a time zone of the list"},
        TValueCase{CardAddressFault, "192.168.1.1/24", ""},
        TValueCase{CardAddressFault, "192.168.1.1/255.255.255.252", ""},
        TValueCase{CardAddressFault, "192.168.1.0/31", ""},
        TValueCase{CardAddressFault, "192.168.1.3/32", ""},
        TValueCase{CardAddressFault, "192.168.1.3/30",
                   "the address is its network's own or broadcast address"},
        TValueCase{CardAddressFault, "192.168.1.0",
                   "the address is its network's own or broadcast address"},
        TValueCase{CardAddressFault, "010.0.0.1", "a number of the address has a leading zero"},
        TValueCase{CardAddressFault, "10.0.0.1/08", "a number of the mask has a leading zero"},
        TValueCase{CardAddressFault, "10.0.0.1/255.255.255.000",
                   "a number of the mask has a leading zero"},
        TValueCase{CardAddressFault, "10.0.0.1/", "not a mask (0 to 32 bits, or a dotted mask)"},
        TValueCase{CardAddressFault, "10.0.0.1/255.0.255.0", "the mask's bits are not contiguous"},
        TValueCase{CardAddressFault, "0x0a.0.0.1", "not an address"},
        TValueCase{CardAddressFault, "10.0.0.1/0", "a card's mask cannot be empty"},
        TValueCase{CardAddressFault, "127.0.0.1/8", "not an address a card can have"},
        TValueCase{GatewayAddressFault, "192.168.1.254", ""},
        TValueCase{GatewayAddressFault, "192.168.1.254/24", "a gateway is written without a mask"},
        TValueCase{GatewayAddressFault, "0.0.0.0", "not an address a gateway can have"},
        TValueCase{NameServerFault, "192.168.1.53/24", ""},
        TValueCase{NameServerFault, "127.0.0.53", "not an address a server can have"},
        TValueCase{AdminAddressFault, "0.0.0.0/0", ""},
        TValueCase{AdminAddressFault, "192.168.1.0/24", ""},
        TValueCase{AdminAddressFault, "224.0.0.0/4", "not an address a host can have"},
        TValueCase{PppoeUserFault, "dsl@isp", ""},
        TValueCase{PppoeUserFault, "dsl user",
                   "a pppoe user line needs a user name and a password"},
        TValueCase{PppoeUserFault, "dsl\x1b", "control character in the account"},
        TValueCase{PppoePasswordFault, "pass word", ""},
        TValueCase{PppoePasswordFault, "pass\tword", "control character in the account"},
        TValueCase{PppoePasswordFault, "", "a pppoe user line needs a user name and a password"}),
    [](const testing::TestParamInfo<TValueCase>& info) {
      // GoogleTest allows only letters, digits and underscores in a parameter name and wants each
      // name unique, which the texts with their dots and slashes cannot give. A row inserted in
      // the middle renumbers those after it, so add rows at the end if the names are used in
      // filters.
      return "Case" + std::to_string(info.index);
    });

// One row of the gateway table: both addresses as text, and the fault expected from the pair.
struct TGatewayCase {
  std::string Gateway;
  std::string Eth0;  // empty: eth0 has no fixed address
  std::string Fault;
};

class ConfigGatewayOfEth0 : public testing::TestWithParam<TGatewayCase> {};

TEST_P(ConfigGatewayOfEth0, IsAnotherHostOfEth0sNetwork) {
  const TGatewayCase& c = GetParam();
  // The optional is dereferenced without a check, so a row's Gateway must be a text ReadGateway
  // accepts. Texts it refuses belong in the rule table above.
  const TMaskedAddress gateway = *ReadGateway(c.Gateway).Address;
  const std::optional<TMaskedAddress> eth0 =
      c.Eth0.empty() ? std::nullopt : ReadCardAddress(c.Eth0).Address;
  // GatewayFault takes eth0 by pointer, null standing for no fixed address. The pointer refers to
  // the local optional, which lives until the test ends.
  EXPECT_EQ(GatewayFault(gateway, eth0 ? &*eth0 : nullptr), c.Fault) << c.Gateway << " " << c.Eth0;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigGatewayOfEth0,
    testing::Values(
        TGatewayCase{"203.0.113.1", "203.0.113.2/24", ""},
        TGatewayCase{"10.200.0.1", "10.0.0.1", ""},  // the class's /8
        TGatewayCase{"10.0.0.3", "10.0.0.2/31", ""},
        TGatewayCase{"10.0.0.1", "", "the gateway needs eth0 with a fixed address"},
        TGatewayCase{"192.168.1.254", "203.0.113.2/24", "the gateway is not on eth0's network"},
        TGatewayCase{"203.0.113.2", "203.0.113.2/24", "the gateway is eth0's own address"},
        TGatewayCase{"203.0.113.255", "203.0.113.2/24",
                     "the gateway is eth0's network's own or broadcast address"}),
    [](const testing::TestParamInfo<TGatewayCase>& info) {
      return "Case" + std::to_string(info.index);
    });

TEST(ConfigValues, AMaskedAddressKeepsHowItsMaskWasWritten) {
  EXPECT_EQ(ReadMaskedAddress("10.0.0.1/255.0.0.0").Address,
            (TMaskedAddress{0x0a000001, 8, mfDotted}));
  EXPECT_EQ(ReadMaskedAddress("10.0.0.1/8").Address, (TMaskedAddress{0x0a000001, 8, mfBits}));
  // With no mask written, the card reader fills in the class's length, 16 for an address starting
  // with 172, yet the form stays mfNone to record that the text had none.
  EXPECT_EQ(ReadCardAddress("172.16.0.1").Address, (TMaskedAddress{0xac100001, 16, mfNone}));
  EXPECT_TRUE(ReadMaskedAddress("10.0.0.1").Fault.empty());
}

}  // namespace
