/*
 * Drives AssignInterfaces with scripted answers and compares the stored answers, the mode and the
 * screen text with what is expected. The table of cases runs the cards' step from end to end and
 * folds its result into one list through Flat. The single tests after it pin down the exact
 * dialogue, the echo state at each read, answers given beforehand and the end of input. A script
 * is consumed in the order of the questions, so a changed order hands later answers to the wrong
 * question.
 */
#include "interfaces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/scripted_console.h"

namespace {

// Compared character for character, including the two blanks in "To  specify". AssignInterfaces
// writes it once, before the first card it has to ask, so it opens each expected screen below and
// does not return when a card is asked again.
const std::string Introduction =
    "\n"
    "Detected network interface address assignment.\n"
    "\n"
    "You can specify an IP address, DHCP or PPPoE assignment, or leave an\n"
    "entry blank to mark a given card inactive. Only the first NIC may have\n"
    "a DHCP or PPPoE assigned address. IP addresses should be specified in the\n"
    "format 123.123.123.123/24. To  specify DHCP or PPPoE assignment, simply\n"
    "enter \"dhcp\" or \"pppoe\" (without quotes) as the address.\n"
    "\n";

// The answers of the cards' step in the order the interview gives them: the cards, then the
// default gateway or the PPPoE user and password.
using TFlatAnswers = std::vector<std::string>;

// Folds the stored answers into one list, so that a case can state its result in a single line. In
// the DHCP mode the list holds the cards alone, whatever the gateway and account fields contain.
TFlatAnswers Flat(const SetupAnswers& answers) {
  TFlatAnswers flat = answers.Cards;
  // An empty gateway is left out, so the list alone cannot tell a gateway answered with nothing
  // from one never asked. The count of unread answers tells the two apart.
  if (answers.Mode == amStatic && !answers.Gateway.empty()) flat.push_back(answers.Gateway);
  if (answers.Mode == amPppoe) {
    flat.push_back(answers.PppoeUser);
    flat.push_back(answers.PppoePassword);
  }
  return flat;
}

// One run of the cards' step. Answers is what is typed, refused lines included; Expected is what
// remains, in Flat's order, with keywords in lower case.
struct TAssignCase {
  // Becomes part of the GoogleTest test name, so it must be unique among the cases and may hold
  // only letters, digits and underscores.
  std::string Name;
  // One driver name per card; the index is the number in "eth0", "eth1", and the size decides how
  // many addresses are asked.
  DetectedNics Nics;
  std::vector<std::string> Answers;
  TFlatAnswers Expected;
  AssignmentMode ExpectedMode;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// TAssignCase. Without it a failing case would be reported as a dump of the structure's bytes.
void PrintTo(const TAssignCase& c, std::ostream* os) { *os << c.Name; }

class AssignInterfacesTest : public testing::TestWithParam<TAssignCase> {};

// Every case's script holds exactly the answers the interview must ask for: a question too many
// ends the script (TConsoleClosed), one too few leaves answers unread.
TEST_P(AssignInterfacesTest, FillsTheListAndTheMode) {
  const TAssignCase& c = GetParam();
  ScriptedConsole console(c.Answers);
  SetupAnswers answers;
  // Starts from a mode that the static and DHCP cases do not expect, so they pass only if the call
  // itself replaces it.
  answers.Mode = amPppoe;
  // Without the fourth argument there are no given answers, and each question goes to the console.
  AssignInterfaces(console, c.Nics, answers);
  EXPECT_EQ(Flat(answers), c.Expected);
  EXPECT_EQ(answers.Mode, c.ExpectedMode);
  EXPECT_EQ(console.Remaining(), 0u);
  // The PPPoE cases read passwords with echo off, refused and mismatched ones among them; it has
  // to be on again once the step is done.
  EXPECT_TRUE(console.Echo);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AssignInterfacesTest,
    testing::Values(
        TAssignCase{"DhcpUpper", {"e100"}, {"DHCP"}, {"dhcp"}, amDhcp},
        TAssignCase{"DhcpMixed", {"e100"}, {"Dhcp"}, {"dhcp"}, amDhcp},
        TAssignCase{
            "DhcpLower", {"e100", "tulip"}, {"dhcp", "10.0.0.1/8"}, {"dhcp", "10.0.0.1/8"}, amDhcp},
        TAssignCase{"DhcpOnSecondCardAskedAgain",
                    {"e100", "tulip"},
                    {"10.0.0.1/8", "dhcp", "192.168.1.1", ""},
                    {"10.0.0.1/8", "192.168.1.1"},
                    amStatic},
        TAssignCase{"PppoeOnSecondCardAskedAgain",
                    {"e100", "tulip"},
                    {"10.0.0.1/8", "PPPoE", "", "10.0.0.254"},
                    {"10.0.0.1/8", "", "10.0.0.254"},
                    amStatic},
        TAssignCase{"LeadingBlankIsNoKeyword", {"e100"}, {" dhcp", "dhcp"}, {"dhcp"}, amDhcp},
        // Without an address on eth0 there is no network for a gateway: only none is taken.
        TAssignCase{
            "EmptyEth0IsInactiveAndHasNoGateway", {"e100"}, {"", "10.0.0.254", ""}, {""}, amStatic},
        TAssignCase{"ThreeCardsWithGapAndGateway",
                    {"e100", "8139too", "tulip"},
                    {"192.168.1.1/24", "", "10.0.0.1/255.0.0.0", "192.168.1.254"},
                    {"192.168.1.1/24", "", "10.0.0.1/255.0.0.0", "192.168.1.254"},
                    amStatic},
        TAssignCase{"EmptyGatewayAddsNothing",
                    {"e100", "tulip"},
                    {"192.168.1.1/24", "10.0.0.1", ""},
                    {"192.168.1.1/24", "10.0.0.1"},
                    amStatic},
        TAssignCase{"GatewayWithMaskAskedAgain",
                    {"e100"},
                    {"192.168.1.1/24", "192.168.1.254/24", "192.168.1.254"},
                    {"192.168.1.1/24", "192.168.1.254"},
                    amStatic},
        // The default route leaves through eth0: another host of its network, and no other.
        TAssignCase{"GatewayOnlyOnEth0sNetwork",
                    {"e100", "tulip"},
                    {"192.168.1.1/24", "10.0.0.1/8", "10.0.0.254", "192.168.1.1", "192.168.1.255",
                     "192.168.1.0", "192.168.2.1", "192.168.1.254"},
                    {"192.168.1.1/24", "10.0.0.1/8", "192.168.1.254"},
                    amStatic},
        TAssignCase{"GatewayOfAPointToPointEth0",
                    {"e100"},
                    {"192.168.1.2/31", "192.168.1.3"},
                    {"192.168.1.2/31", "192.168.1.3"},
                    amStatic},
        // Every form the configuration's reader refuses is refused here.
        TAssignCase{"AddressesTheReaderRefusesAskedAgain",
                    {"e100"},
                    {"010.0.0.1", "0x0a.0.0.1", "10.0.0.1/255.0.255.0", "10.0.0.1/08",
                     "192.168.1.0/24", "192.168.1.255/24", "10.0.0.1/0", "224.0.0.1", "0.0.0.0",
                     "255.255.255.255", "127.0.0.1/8", "192.168.1.3/30", "192.168.1.0/30",
                     "3232235777", "10.1", "192.168.1.1/", "192.168.1.1/100", "192.168.1.2/31", ""},
                    {"192.168.1.2/31"},
                    amStatic},
        TAssignCase{"RejectedGatewayAskedAgain",
                    {"e100"},
                    {"192.168.1.1", "gateway", "192.168.1.1/33", "192.168.1.254"},
                    {"192.168.1.1", "192.168.1.254"},
                    amStatic},
        TAssignCase{"RejectedAddressAskedAgain",
                    {"e100"},
                    {"192.168.1.256", "10.0.0.1 junk", "10.0.0.1", ""},
                    {"10.0.0.1"},
                    amStatic},
        TAssignCase{"HexadecimalPartsAskedAgain",
                    {"e100"},
                    {"0XC0.0XA8.1.1", "192.168.1.1", "0XC0.0XA8.1.254", "192.168.1.254"},
                    {"192.168.1.1", "192.168.1.254"},
                    amStatic},
        TAssignCase{"PppoeTwoCards",
                    {"e100", "tulip"},
                    {"pppoe", "Dsl.User@isp", "Secret 1", "Secret 1", "192.168.1.1/24"},
                    {"pppoe", "192.168.1.1/24", "Dsl.User@isp", "Secret 1"},
                    amPppoe},
        TAssignCase{"PppoeUserWithBlanksOrControlsAskedAgain",
                    {"e100"},
                    {"PPPOE", "", " ", "a b", "ab ", "a\tb",
                     "a\x1b"
                     "b",
                     "a\x7f", "a\x01", "", "u\xc3\xa9", "", "pw", "other", "pw", "pw"},
                    {"pppoe", "u\xc3\xa9", "pw"},
                    amPppoe}),
    [](const testing::TestParamInfo<TAssignCase>& info) { return info.param.Name; });

// With no cards the call returns before it resets the mode, writes the introduction or reads an
// answer. The card "kept", the mode and the one unread answer are there to show each of these.
TEST(AssignInterfaces, NoCardsTouchesNothing) {
  ScriptedConsole console({"10.0.0.1"});
  SetupAnswers answers;
  answers.Cards = {"kept"};
  answers.Mode = amPppoe;
  AssignInterfaces(console, {}, answers);
  EXPECT_EQ(console.Screen, "");
  EXPECT_EQ(answers.Cards, std::vector<std::string>{"kept"});
  EXPECT_EQ(answers.Mode, amPppoe);
  EXPECT_EQ(console.Remaining(), 1u);
}

// Fixes the spacing of the static dialogue: an empty line comes before each card and each gateway
// prompt, but none between a refused gateway and its message. The blank answer for eth1 is
// accepted without any remark.
TEST(AssignInterfaces, StaticDialogueText) {
  ScriptedConsole console({"10.0.0.1/8", "", "x", "10.0.0.254"});
  SetupAnswers answers;
  // The gateway is asked in the static mode alone, so the prompts at the end also show that this
  // starting value was overwritten.
  answers.Mode = amDhcp;
  AssignInterfaces(console, {"e100", "8139too"}, answers);
  EXPECT_EQ(console.Screen, Introduction +
                                "\n"
                                "Network interface: eth0\n"
                                "Network driver type: e100\n"
                                "Enter Address: 10.0.0.1/8\n"
                                "\n"
                                "Network interface: eth1\n"
                                "Network driver type: 8139too\n"
                                "Enter Address: \n"
                                "\n"
                                "Enter the default gateway address: x\n"
                                "Invalid address specification!\n"
                                "Not an address.\n"
                                "\n"
                                "Enter the default gateway address: 10.0.0.254\n");
}

// The two kinds of refusal are spaced differently: a keyword on eth1 gets its message directly
// under the answer, a malformed address gets an empty line first. AskCardAddress makes that choice
// by comparing the message with InvalidAddressText.
TEST(AssignInterfaces, RejectionMessagesAndCardAskedAgainWithItsHeader) {
  SetupAnswers answers;
  answers.Mode = amStatic;
  ScriptedConsole twoCards({"10.0.0.1", "dhcp", "pppoe", "10.0.0.1 junk", "10.0.0.2", ""});
  AssignInterfaces(twoCards, {"e100", "tulip"}, answers);
  // The header is written inside the asking loop, so three refusals make it appear four times.
  const std::string eth1Header =
      "\n"
      "Network interface: eth1\n"
      "Network driver type: tulip\n";
  EXPECT_EQ(twoCards.Screen, Introduction +
                                 "\n"
                                 "Network interface: eth0\n"
                                 "Network driver type: e100\n"
                                 "Enter Address: 10.0.0.1\n" +
                                 eth1Header +
                                 "Enter Address: dhcp\n"
                                 "Only eth0 can be configured using DHCP or PPPoE!\n" +
                                 eth1Header +
                                 "Enter Address: pppoe\n"
                                 "Only eth0 can be configured using DHCP or PPPoE!\n" +
                                 eth1Header +
                                 "Enter Address: 10.0.0.1 junk\n"
                                 "\n"
                                 "Invalid address specification!\n"
                                 "Not an address.\n" +
                                 eth1Header +
                                 "Enter Address: 10.0.0.2\n"
                                 "\n"
                                 "Enter the default gateway address: \n");
  // Refused answers leave no trace in the stored cards, and the declined gateway adds no entry.
  EXPECT_EQ(Flat(answers), (TFlatAnswers{"10.0.0.1", "10.0.0.2"}));
}

TEST(AssignInterfaces, ARefusedAddressSaysWhy) {
  ScriptedConsole console({"192.168.1.255/24", "192.168.1.1/24", "10.0.0.1", "192.168.1.254"});
  SetupAnswers answers;
  AssignInterfaces(console, {"e100"}, answers);
  EXPECT_EQ(console.Screen, Introduction +
                                "\n"
                                "Network interface: eth0\n"
                                "Network driver type: e100\n"
                                "Enter Address: 192.168.1.255/24\n"
                                "\n"
                                "Invalid address specification!\n"
                                "The address is its network's own or broadcast address.\n"
                                "\n"
                                "Network interface: eth0\n"
                                "Network driver type: e100\n"
                                "Enter Address: 192.168.1.1/24\n"
                                "\n"
                                "Enter the default gateway address: 10.0.0.1\n"
                                "Invalid address specification!\n"
                                "The gateway is not on eth0's network.\n"
                                "\n"
                                "Enter the default gateway address: 192.168.1.254\n");
}

// A file's gateway that the typed eth0 does not take is asked at the console.
TEST(AssignInterfaces, AGivenGatewayOffTheTypedEth0sNetworkIsAskedAgain) {
  // A given answer needs both its value in Values and its mark in Answered. The false entry in
  // CardAnswered leaves eth0 open, so its address is typed.
  TGivenAnswers given;
  given.Values.Gateway = "192.168.1.254";
  given.Answered.set(qGateway);
  given.CardAnswered = {false};
  ScriptedConsole console({"10.0.0.1/8", "10.0.0.254"});
  SetupAnswers answers;
  AssignInterfaces(console, {"e100"}, answers, &given);
  EXPECT_EQ(Flat(answers), (TFlatAnswers{"10.0.0.1/8", "10.0.0.254"}));
  // Searches for the passage instead of comparing the whole screen, since the introduction and
  // eth0's dialogue come before it. The notice tells the operator why a question that the answers
  // file had settled comes up after all.
  EXPECT_NE(console.Screen.find("The default gateway given does not fit eth0's address:\n"
                                "Invalid address specification!\n"
                                "The gateway is not on eth0's network.\n"
                                "\n"
                                "Enter the default gateway address: 10.0.0.254\n"),
            std::string::npos)
      << console.Screen;
}

TEST(AssignInterfaces, PppoeDialogueHidesThePasswordOnly) {
  // Read in order: the keyword, an empty user name that is refused, the accepted name, an empty
  // password that is refused without a confirmation, a pair that differs, a pair that matches, and
  // eth1's address.
  ScriptedConsole console(
      {"pppoe", "", "dsl", "", "Pass word", "Pass wort", "Pass word", "Pass word", "10.0.0.1"});
  SetupAnswers answers;
  answers.Mode = amStatic;
  AssignInterfaces(console, {"e100", "tulip"}, answers);
  // The account is asked between eth0 and eth1. Password lines show their prompt and line end but
  // no typed text, and no gateway prompt follows eth1 because the mode is no longer static.
  EXPECT_EQ(console.Screen, Introduction +
                                "\n"
                                "Network interface: eth0\n"
                                "Network driver type: e100\n"
                                "Enter Address: pppoe\n"
                                "Enter PPPoE Username: \n"
                                "Valid input is required.\n"
                                "\n"
                                "Enter PPPoE Username: dsl\n"
                                "\n"
                                "Enter PPPoE password: \n"
                                "You must specify a password.\n"
                                "\n"
                                "Enter PPPoE password: \n"
                                "Confirm the password: \n"
                                "The specified passwords do not match.\n"
                                "\n"
                                "Enter PPPoE password: \n"
                                "Confirm the password: \n"
                                "\n"
                                "Network interface: eth1\n"
                                "Network driver type: tulip\n"
                                "Enter Address: 10.0.0.1\n");
  // One entry for each of the nine reads: echo is on for the keyword and both user names, off for
  // the five password reads, and on again for eth1.
  EXPECT_EQ(console.EchoAtRead,
            (std::vector<bool>{true, true, true, false, false, false, false, false, true}));
  EXPECT_EQ(Flat(answers), (TFlatAnswers{"pppoe", "10.0.0.1", "dsl", "Pass word"}));
  EXPECT_EQ(answers.Mode, amPppoe);
}

// A refused user name repeats only its own prompt, not the card's header, since eth0's "pppoe" has
// already been accepted. The message stands without the "Invalid address specification!" line that
// addresses get.
TEST(AssignInterfaces, PppoeUserWithABlankRefusedWithItsMessage) {
  ScriptedConsole console({"pppoe", "a b", "ab", "pw", "pw"});
  SetupAnswers answers;
  answers.Mode = amStatic;
  AssignInterfaces(console, {"e100"}, answers);
  const std::string expected = Introduction +
                               "\n"
                               "Network interface: eth0\n"
                               "Network driver type: e100\n"
                               "Enter Address: pppoe\n"
                               "Enter PPPoE Username: a b\n"
                               "The PPPoE user name may not contain blanks or control characters.\n"
                               "\n"
                               "Enter PPPoE Username: ab\n"
                               "\n"
                               "Enter PPPoE password: \n"
                               "Confirm the password: \n";
  // Comparing the whole screen also shows that nothing is asked after the confirmed password.
  EXPECT_EQ(console.Screen, expected);
  EXPECT_EQ(Flat(answers), (TFlatAnswers{"pppoe", "ab", "pw"}));
}

// The "pppoe user" line cannot hold a control character: the reader would refuse the file.
TEST(AssignInterfaces, PppoePasswordWithAControlCharacterAskedAgain) {
  // Each refused password uses up a single answer, because the check comes before the
  // confirmation; only "pw" is typed twice. The escape in "p\x01w" ends by itself, as w is no
  // hexadecimal digit.
  ScriptedConsole console({"pppoe", "dsl", "p\x01w", "p\tw", "pw", "pw"});
  SetupAnswers answers;
  AssignInterfaces(console, {"e100"}, answers);
  EXPECT_EQ(Flat(answers), (TFlatAnswers{"pppoe", "dsl", "pw"}));
  const std::string refusal = "The PPPoE password may not contain control characters.\n";
  // The message follows the prompt directly, with no confirmation prompt in between, once for the
  // byte 1 and once for the tab.
  EXPECT_NE(
      console.Screen.find("Enter PPPoE password: \n" + refusal + "\nEnter PPPoE password: \n" +
                          refusal + "\nEnter PPPoE password: \nConfirm the password: \n"),
      std::string::npos)
      << console.Screen;
}

// The script runs out at the confirmation, so the exception leaves the step while echo is off. It
// must be restored during unwinding, otherwise the operator's terminal would stay silent
// afterwards.
TEST(AssignInterfaces, EchoBackOnWhenInputEndsInsideThePassword) {
  ScriptedConsole console({"pppoe", "dsl", "secret"});
  SetupAnswers answers;
  answers.Mode = amStatic;
  EXPECT_THROW(AssignInterfaces(console, {"e100"}, answers), TConsoleClosed);
  // Three entries for three answers: the read that finds the script at its end throws and adds
  // none.
  EXPECT_EQ(console.EchoAtRead, (std::vector<bool>{true, true, false}));
  EXPECT_TRUE(console.Echo);
}

}  // namespace
