#include "running_config.h"

#include <gtest/gtest.h>

namespace {

constexpr std::string_view kConfig =
    "# Brackwall Firewall Configuration File\n"
    "config version 2.00\n"
    "hostname fw1\n"
    "domain-name example.com\n"
    "password admin $1$abcdefgh$0123456789abcdefghijkl encrypted\n"
    "password debug $1$abcdefgh$0123456789abcdefghijkl encrypted\n"
    "interface eth0 address 192.168.1.1/24\n"
    "interface eth2 address dhcp\n"
    "pppoe user bob my secret pass\n"
    "ssh server enable\n"
    "ssh 10.0.0.0/8\n"
    "http server enable\n"
    "http 10.1.2.3\n";

TEST(RunningConfig, PicksTheStatusPagesSettings) {
  TRunningConfig config = ParseRunningConfig(kConfig);
  EXPECT_EQ(config.HostName, "fw1");
  EXPECT_EQ(config.DomainName, "example.com");
  EXPECT_EQ(config.AdminHash, "$1$abcdefgh$0123456789abcdefghijkl");
  EXPECT_TRUE(config.HttpEnabled);
  EXPECT_EQ(config.HttpAddress, "10.1.2.3");
  ASSERT_EQ(config.Interfaces.size(), 2u);
  EXPECT_EQ(config.Interfaces[1], std::make_pair(std::string("eth2"), std::string("dhcp")));
}

TEST(RunningConfig, HttpServerOffOrAbsent) {
  EXPECT_FALSE(ParseRunningConfig("http server disable\nhttp 1.2.3.4\n").HttpEnabled);
  EXPECT_FALSE(ParseRunningConfig("hostname a\n").HttpEnabled);
  // The address line is not the enable line.
  EXPECT_EQ(ParseRunningConfig("http server enable\n").HttpAddress, "");
}

TEST(RunningConfig, MasksEverySecret) {
  std::vector<std::string> lines = MaskedConfigLines(kConfig);
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[4], "password admin ******** encrypted");
  EXPECT_EQ(lines[5], "password debug ******** encrypted");
  EXPECT_EQ(lines[8], "pppoe user bob ********");
  EXPECT_EQ(lines[12], "http 10.1.2.3");
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("$1$"), std::string::npos) << line;
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

TEST(RunningConfig, MasksOddFormsToo) {
  const struct {
    std::string_view Line, Shown;
  } cases[] = {
      {"password admin HASH", "password admin ********"},
      {"pppoe user", "pppoe ********"},
      {"pppoe user bob", "pppoe ********"},
      {"update-pass hunter2", "update-pass ********"},
      {"tls key abc", "tls ********"},
      {"fixup ftp", "fixup ftp"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines = MaskedConfigLines(c.Line);
    ASSERT_EQ(lines.size(), 1u) << c.Line;
    EXPECT_EQ(lines[0], c.Shown) << c.Line;
  }
}

TEST(AddressRange, FormsOfTheAdministrationAddress) {
  const struct {
    std::string_view Text;
    bool Valid;
    uint32_t Inside, Outside;
  } cases[] = {
      {"10.1.2.3", true, 0x0a010203, 0x0a010204},
      {"192.168.1.0/24", true, 0xc0a801fe, 0xc0a80201},
      {"10.0.0.0/255.0.0.0", true, 0x0affffff, 0x0b000000},
      {"0.0.0.0/0", true, 0x01020304, 0},
      {"10.0.0.0/255.0.255.0", false, 0, 0},
      {"10.0.0.0/33", false, 0, 0},
      {"10.0.0.0/", false, 0, 0},
      {"256.1.1.1", false, 0, 0},
      {"1.2.3", false, 0, 0},
      {"1.2.3.4.5", false, 0, 0},
      {"", false, 0, 0},
      {"01234.1.1.1", false, 0, 0},
  };
  for (const auto& c : cases) {
    std::optional<TAddressRange> range = ParseAddressRange(c.Text);
    ASSERT_EQ(range.has_value(), c.Valid) << c.Text;
    if (!range) continue;
    EXPECT_TRUE(range->Contains(c.Inside)) << c.Text;
    if (c.Text != "0.0.0.0/0") {
      EXPECT_FALSE(range->Contains(c.Outside)) << c.Text;
    }
  }
}

}  // namespace
