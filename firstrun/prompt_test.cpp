/*
 * Checks the prompts and the wrapping against exact screen text. ScriptedConsole hands out its
 * list of answers in order and gathers in Screen what is written, together with the typed text
 * while echo is on, so one comparison covers prompts, messages, empty lines and their order. Once
 * the list is used up, the next question throws TConsoleClosed, which also ends a loop that asks
 * more often than expected. The wrapping tests need no console.
 */
#include "prompt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/scripted_console.h"

namespace {

TEST(PromptValidTest, AcceptedAnswerIsReturnedAsTyped) {
  ScriptedConsole console({"gmt+5"});
  EXPECT_EQ(PromptValid(console, "Enter Timezone: ", ikTimeZone, "x"), "gmt+5");
  EXPECT_EQ(console.Screen, "Enter Timezone: gmt+5\n");
}

TEST(PromptValidTest, RejectionWritesItsTextAndAnEmptyLineThenAsksAgain) {
  ScriptedConsole console({"host name", ".host", "gw.example"});
  EXPECT_EQ(PromptValid(console, "Enter the hostname for this system: ", ikDomainName,
                        "You must specify a valid hostname."),
            "gw.example");
  EXPECT_EQ(console.Screen,
            "Enter the hostname for this system: host name\n"
            "You must specify a valid hostname.\n"
            "\n"
            "Enter the hostname for this system: .host\n"
            "You must specify a valid hostname.\n"
            "\n"
            "Enter the hostname for this system: gw.example\n");
}

// A single blank passes under ikAny and comes back untrimmed; only the answer with no characters
// at all is refused.
TEST(PromptValidTest, EmptyErrorTextGivesTheDefaultAndEmptyLineIsNeverAccepted) {
  ScriptedConsole console({"", "", " "});
  EXPECT_EQ(PromptValid(console, "Enter PPPoE Username: ", ikAny, ""), " ");
  EXPECT_EQ(console.Screen,
            "Enter PPPoE Username: \n"
            "Valid input is required.\n"
            "\n"
            "Enter PPPoE Username: \n"
            "Valid input is required.\n"
            "\n"
            "Enter PPPoE Username:  \n");
}

// The one answer is refused, so the second prompt finds the script used up; the screen ends with
// that prompt and the exception leaves PromptValid uncaught.
TEST(PromptValidTest, ConsoleClosedPassesThrough) {
  ScriptedConsole console({"not an address"});
  EXPECT_THROW(PromptValid(console, "Enter Address: ", ikAddress, "bad"), TConsoleClosed);
  EXPECT_EQ(console.Screen, "Enter Address: not an address\nbad\n\nEnter Address: ");
}

// Splits at each line end and drops it but keeps trailing blanks, so the tests can see where a cut
// fell. A last piece without a line end fails the test.
std::vector<std::string> LinesOf(const std::string& wrapped) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < wrapped.size()) {
    const size_t end = wrapped.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "last line has no line end: " << wrapped.substr(start);
      break;
    }
    lines.push_back(wrapped.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(AskPasswordTwiceTest, AZeroByteIsRefusedWithItsMessageAndAskedAgain) {
  // The length is given because the literal alone would end at its zero byte and leave just "ab".
  const std::string zero("ab\0cd", 5);
  ScriptedConsole console({zero, "abcd", "abcd"});
  EXPECT_EQ(AskPasswordTwice(console, {.Prompt = "Enter update password: ",
                                       .TooShortText = "You must specify a password."}),
            "abcd");
  // With echo off the typed passwords are absent and only the line ends remain. The first round
  // has no confirmation, as the zero byte is refused before one is asked for.
  EXPECT_EQ(console.Screen,
            "Enter update password: \n"
            "The password may not contain a zero byte (Ctrl-@).\n"
            "Enter update password: \n"
            "Confirm the password: \n");
  EXPECT_TRUE(console.Echo);
}

TEST(WrapParagraphTest, TimeZoneListWrapsIntoThreeLines) {
  std::string list;
  for (size_t i = 0; i < TimeZoneNames.size(); ++i) {
    list += TimeZoneNames[i];
    if (i + 1 < TimeZoneNames.size()) list += ", ";
  }
  const std::vector<std::string> lines = LinesOf(WrapParagraph(list));
  ASSERT_EQ(lines.size(), 3u);
  // Position 73 is a blank but too early, and a plus sign does not break, so the line runs on to
  // the blank after "GMT+10," at 81.
  EXPECT_EQ(lines[0],
            "CST, GMT, GMT+1, GMT+2, GMT+3, GMT+4, GMT+5, GMT+6, GMT+7, GMT+8, GMT+9, GMT+10, ");
  EXPECT_EQ(lines[0].size(), 81u);
  // The hyphen of GMT-9 falls exactly on position 76, so the name is split between this line and
  // the next.
  EXPECT_EQ(lines[1],
            "GMT+11, GMT+12, GMT-1, GMT-2, GMT-3, GMT-4, GMT-5, GMT-6, GMT-7, GMT-8, GMT-");
  EXPECT_EQ(lines[2], "9, GMT-10, GMT-11, GMT-12, UTC, CST, EDT, EST, MST, PST");
}

TEST(WrapParagraphTest, RemoteAdministrationText) {
  const std::string text =
      "A remote address or network should be specified that will have permission to access this "
      "machine from network. This address should be specified in the form 123.123.123.123[/24], "
      "where the /24 can be used to specify the number of bits in a subnet mask. If no subnet "
      "mask is specified, the address will be treated as a host address. If you want to use any "
      "of the remote administration utilities to control this firewall, you will need to specify "
      "the address of the computer that will be running them.";
  ASSERT_EQ(text.size(), 498u);
  // Each line but the last keeps the blank it was cut after. The fifth reaches 81 because the
  // blank after "administration" stands at 71, too early to cut.
  EXPECT_EQ(WrapParagraph(text),
            "A remote address or network should be specified that will have permission to \n"
            "access this machine from network. This address should be specified in the form \n"
            "123.123.123.123[/24], where the /24 can be used to specify the number of bits \n"
            "in a subnet mask. If no subnet mask is specified, the address will be treated \n"
            "as a host address. If you want to use any of the remote administration utilities \n"
            "to control this firewall, you will need to specify the address of the computer \n"
            "that will be running them.\n");
}

// Name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
struct TWrapCase {
  std::string Name;
  std::string Text;
  std::string Wrapped;
};

class WrapParagraphCaseTest : public testing::TestWithParam<TWrapCase> {};

TEST_P(WrapParagraphCaseTest, Wraps) {
  EXPECT_EQ(WrapParagraph(GetParam().Text), GetParam().Wrapped);
}

// A blank after X74 stands at position 75, one too early to cut; a blank after X75 stands at 76,
// the first that cuts.
const std::string X74(74, 'x');
const std::string X75(75, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, WrapParagraphCaseTest,
    testing::Values(
        TWrapCase{"Empty", "", ""}, TWrapCase{"Short", "one two", "one two\n"},
        // A break at column 75 is too early; the one at column 76 ends the line.
        TWrapCase{"BreakAtColumn76", X74 + " " + "y z", X74 + " y \nz\n"},
        TWrapCase{"BreakAtColumn76Exactly", X75 + " rest", X75 + " \nrest\n"},
        TWrapCase{"HyphenAndTabBreak", X75 + "-a" + X75 + "\tb", X75 + "-\na" + X75 + "\t\nb\n"},
        TWrapCase{"NoBreakAfterColumn76", std::string(100, 'x'), std::string(100, 'x') + "\n"},
        TWrapCase{"BreakAsLastCharacter", X75 + " ", X75 + " \n"},
        TWrapCase{"QuotedBlanksDoNotBreak", X74 + " \"a b c\" d", X74 + " \"a b c\" \nd\n"},
        TWrapCase{"SingleQuotes", X75 + "'a b' c", X75 + "'a b' \nc\n"},
        TWrapCase{"OtherQuoteInsideQuotes", X75 + "\"it's x\" y", X75 + "\"it's x\" \ny\n"},
        TWrapCase{"UnclosedQuoteKeepsRest", X75 + "'a b c", X75 + "'a b c\n"},
        TWrapCase{"EmbeddedLineEnd", "one\ntwo", "one\ntwo\n"},
        TWrapCase{"EmbeddedLineEndAtEnd", "one\n", "one\n"},
        TWrapCase{"EmbeddedCarriageReturnLineFeed", "one\r\ntwo", "one\r\ntwo\n"},
        TWrapCase{"EmbeddedLineEndRestartsTheCount", X74 + "\n" + X74 + " y z",
                  X74 + "\n" + X74 + " y \nz\n"}),
    [](const testing::TestParamInfo<TWrapCase>& info) { return info.param.Name; });

}  // namespace
