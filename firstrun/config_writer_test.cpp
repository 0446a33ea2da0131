#include "config_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/config_samples.h"

namespace {

struct TBuildCase {
  std::string Name;
  size_t Cards;
  std::vector<std::string> CardAnswers;
  AssignmentMode Mode;
  std::string Gateway;
  std::string PppoeUser;
  std::string PppoePassword;
  bool Mask;
  std::vector<std::string> Middle;  // the lines between "password debug" and "fixup ftp"
};

class BuildConfigLinesTest : public testing::TestWithParam<TBuildCase> {};

TEST_P(BuildConfigLinesTest, Lines) {
  const TBuildCase& c = GetParam();
  const DetectedNics nics(c.Cards, "e1000");
  SetupAnswers answers = SampleAnswers();
  answers.Cards = c.CardAnswers;
  answers.Mode = c.Mode;
  answers.Gateway = c.Gateway;
  answers.PppoeUser = c.PppoeUser;
  answers.PppoePassword = c.PppoePassword;
  EXPECT_EQ(BuildConfigLines(answers, Hash, nics, c.Mask), Expected(Hash, c.Middle));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuildConfigLinesTest,
    testing::Values(
        TBuildCase{"NoCard", 0, {}, amStatic, "", "", "", false, {}},
        TBuildCase{"ThreeCardsWithGapAndGateway",
                   3,
                   {"192.168.1.1/24", "", "10.0.0.1/255.0.0.0"},
                   amStatic,
                   "192.168.1.254",
                   "",
                   "",
                   false,
                   {"interface eth0 address 192.168.1.1/24",
                    "interface eth2 address 10.0.0.1/255.0.0.0", "route 0.0.0.0/0 192.168.1.254"}},
        TBuildCase{"GatewayWithMask",
                   1,
                   {"10.0.0.1/8"},
                   amStatic,
                   "10.0.0.254/8",
                   "",
                   "",
                   false,
                   {"interface eth0 address 10.0.0.1/8", "route 0.0.0.0/0 10.0.0.254/8"}},
        TBuildCase{"EmptyGateway",
                   2,
                   {"10.0.0.1", "10.1.0.1/16"},
                   amStatic,
                   "",
                   "",
                   "",
                   false,
                   {"interface eth0 address 10.0.0.1", "interface eth1 address 10.1.0.1/16"}},
        TBuildCase{"AllInactive", 2, {"", ""}, amStatic, "", "", "", false, {}},
        TBuildCase{"Dhcp", 1, {"dhcp"}, amDhcp, "", "", "", false, {"interface eth0 address dhcp"}},
        TBuildCase{"DhcpWithAGatewayLeftOver",
                   2,
                   {"dhcp", "10.0.0.1"},
                   amDhcp,
                   "10.0.0.254",
                   "",
                   "",
                   false,
                   {"interface eth0 address dhcp", "interface eth1 address 10.0.0.1"}},
        TBuildCase{"Pppoe",
                   2,
                   {"pppoe", "192.168.1.1/24"},
                   amPppoe,
                   "",
                   "isp user",
                   "pass word",
                   false,
                   {"interface eth0 address pppoe", "interface eth1 address 192.168.1.1/24",
                    "pppoe user isp user pass word"}},
        TBuildCase{"PppoeMasked",
                   1,
                   {"pppoe"},
                   amPppoe,
                   "",
                   "isp",
                   "a-long-password-of-many-letters",
                   true,
                   {"interface eth0 address pppoe", "pppoe user isp ********"}},
        TBuildCase{"PppoeMaskedShortPassword",
                   1,
                   {"pppoe"},
                   amPppoe,
                   "",
                   "isp",
                   "x",
                   true,
                   {"interface eth0 address pppoe", "pppoe user isp ********"}},
        TBuildCase{"MaskLeavesGatewayAlone",
                   1,
                   {"10.0.0.1"},
                   amStatic,
                   "10.0.0.254",
                   "",
                   "",
                   true,
                   {"interface eth0 address 10.0.0.1", "route 0.0.0.0/0 10.0.0.254"}},
        TBuildCase{"FewerAnswersThanCards",
                   3,
                   {"10.0.0.1", "10.0.1.1"},
                   amStatic,
                   "10.0.0.254",
                   "",
                   "",
                   false,
                   {}},
        TBuildCase{"FewerAnswersThanCardsPppoe", 2, {"pppoe"}, amPppoe, "", "isp", "pw", false, {}},
        TBuildCase{"PppoeWithoutACard", 0, {}, amPppoe, "", "isp", "pw", false, {}},
        TBuildCase{"PppoeWithoutAPassword",
                   1,
                   {"pppoe"},
                   amPppoe,
                   "",
                   "isp",
                   "",
                   false,
                   {"interface eth0 address pppoe", "pppoe user isp "}}),
    [](const testing::TestParamInfo<TBuildCase>& info) { return info.param.Name; });

TEST(BuildConfigLinesTest, NoCardGivesEighteenLines) {
  const std::vector<std::string> lines = BuildConfigLines(SampleAnswers(), Hash, DetectedNics{});
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[3], "hardware autodetect");
  EXPECT_EQ(lines[10], "fixup ftp");
}

TEST(BuildUpdateAccountLinesTest, TwoLinesAsTyped) {
  SetupAnswers answers;
  answers.UpdateUser = " user ";
  answers.UpdatePassword = "p=w d";
  EXPECT_EQ(BuildUpdateAccountLines(answers),
            (std::vector<std::string>{"UPDATE_USER= user ", "UPDATE_PASS=p=w d"}));
}

}  // namespace
