/*
 * Runs ReadRunningConfig on whole configuration texts and checks the fields the server uses:
 * names, hash, administration range, card addresses, shown lines and errors. Some tests start from
 * one valid text, kConfig, as it is or with bad lines appended; the others use short texts of
 * their own. No server is started.
 */
#include "running_config.h"

#include <gtest/gtest.h>

namespace {

constexpr std::string_view kConfig =
    "# Brackwall Firewall Configuration File\n"
    "config version 2.00\n"
    "hostname fw1\n"
    "hardware autodetect\n"
    "domain-name example.com\n"
    "name-server 192.0.2.53\n"
    "clock timezone UTC\n"
    "clock server time.example.com\n"
    "password admin $1$abcdefgh$0123456789abcdefghijkl encrypted\n"
    "password debug $1$abcdefgh$0123456789abcdefghijkl encrypted\n"
    "interface eth0 address pppoe\n"
    "interface eth2 address 10.0.0.1/255.0.0.0\n"
    "pppoe user bob Pppoe-Secret-9\n"
    "fixup ftp\n"
    "ssh server enable\n"
    "ssh 192.168.1.0/24\n"
    "http server enable\n"
    "http 192.168.1.0/24\n";

TEST(RunningConfig, PicksTheStatusPagesSettings) {
  TRunningConfig config = ReadRunningConfig(kConfig);
  EXPECT_EQ(config.HostName, "fw1");
  EXPECT_EQ(config.DomainName, "example.com");
  EXPECT_EQ(config.AdminHash, "$1$abcdefgh$0123456789abcdefghijkl");
  EXPECT_TRUE(config.HttpEnabled);
  ASSERT_TRUE(config.Admin);
  // With /24 the mask is 0xffffff00: 0xc0a801fe and the network both reduce to 0xc0a80100, while
  // 0xc0a80201 reduces to 0xc0a80200 and falls outside.
  EXPECT_TRUE(config.Admin->Contains(0xc0a801fe));   // 192.168.1.254
  EXPECT_FALSE(config.Admin->Contains(0xc0a80201));  // 192.168.2.1
  ASSERT_EQ(config.Interfaces.size(), 2u);
  EXPECT_EQ(config.Interfaces[0], std::make_pair(std::string("eth0"), std::string("pppoe")));
  EXPECT_EQ(config.Interfaces[1],
            std::make_pair(std::string("eth2"), std::string("10.0.0.1/255.0.0.0")));
  EXPECT_TRUE(config.Errors.empty());
}

TEST(RunningConfig, ShowsTheSettingsWithEverySecretMasked) {
  TRunningConfig config = ReadRunningConfig(kConfig);
  std::vector<std::string> expected;
  std::string_view text = kConfig;
  // Splits at newlines. The text must end with one: otherwise find gives npos, npos + 1 wraps to
  // 0, nothing is removed and the loop never ends.
  while (!text.empty()) {
    expected.emplace_back(text.substr(0, text.find('\n')));
    text.remove_prefix(text.find('\n') + 1);
  }
  expected[8] = "password admin ******** encrypted";
  expected[9] = "password debug ******** encrypted";
  expected[12] = "pppoe user bob ********";
  EXPECT_EQ(config.Shown, expected);
}

TEST(RunningConfig, ABadLineIsNotShownAndItsErrorHoldsNoValue) {
  std::string text(kConfig);
  text += "password admin hunter2-in-clear\n";
  // The bad http line follows the valid one, so the test also covers that a refused line leaves
  // the earlier setting in place.
  text += "http 999.1.1.1\n";
  TRunningConfig config = ReadRunningConfig(text);
  ASSERT_EQ(config.Errors.size(), 2u);
  for (const std::string& error : config.Errors) {
    EXPECT_EQ(error.rfind("config:", 0), 0u) << error;
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    EXPECT_EQ(error.find("999"), std::string::npos) << error;
  }
  for (const std::string& line : config.Shown) EXPECT_EQ(line.find("hunter2"), std::string::npos);
  // The good administration address still stands.
  ASSERT_TRUE(config.Admin);
}

TEST(RunningConfig, HttpServerOffAbsentOrRefusedFile) {
  const struct {
    std::string_view Text;
    bool Enabled, HasAdmin;
  } cases[] = {
      {"config version 2.00\nhttp 10.0.0.1\n", false, true},
      // The reader turns the server off when no address says for whom.
      {"config version 2.00\nhttp server enable\n", false, false},
      {"config version 2.00\nhttp server enable\nhttp 10.0.0.1\n", true, true},
      // Without its version line nothing of the file is trusted.
      {"http server enable\nhttp 10.0.0.1\n", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    TRunningConfig config = ReadRunningConfig(c.Text);
    EXPECT_EQ(config.HttpEnabled, c.Enabled) << c.Text;
    EXPECT_EQ(config.Admin.has_value(), c.HasAdmin) << c.Text;
  }
  EXPECT_TRUE(ReadRunningConfig("http server enable\n").Shown.empty());
}

TEST(RunningConfig, AnAdministrationHostIsAOneAddressRange) {
  TRunningConfig config = ReadRunningConfig("config version 2.00\nhttp 10.1.2.3\n");
  ASSERT_TRUE(config.Admin);
  EXPECT_TRUE(config.Admin->Contains(0x0a010203));
  EXPECT_FALSE(config.Admin->Contains(0x0a010204));
}

}  // namespace
