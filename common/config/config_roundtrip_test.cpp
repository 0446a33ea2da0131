// Every configuration that the interview's writer can produce reads back to the settings it was
// made from and formats back to the same bytes.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "config_format.h"
#include "config_writer.h"
#include "password_hash.h"
#include "validation.h"

namespace {

// One configuration to try, given as the interview's answers. The defaults describe a static setup
// without a gateway, so a case names just the fields in which it differs. Mode decides which of
// the others are used: Gateway is read under amStatic, the two Pppoe fields under amPppoe.
struct TRoundTripCase {
  std::string Name{};
  std::vector<std::string> Cards{};  // the card answers as the interview stores them; "" inactive
  AssignmentMode Mode = amStatic;
  std::string Gateway{};  // amStatic: "" for none
  std::string PppoeUser{}, PppoePassword{};
  std::string TimeZone = "pst";
  std::string NameServer = "192.168.1.53";
  std::string AdminAddress = "192.168.1.0/24";
};

// Ends the last line with a newline too, which matters for the byte comparison with FormatConfig's
// output.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class ConfigRoundTrip : public testing::TestWithParam<TRoundTripCase> {};

// Builds the answers, has BuildConfigLines write them, parses that text, compares the settings
// field by field and then formats them back. The field checks come first, so a failure names the
// setting that differs and not merely two unequal texts.
TEST_P(ConfigRoundTrip, ReadsBackToTheAnswersAndFormatsBackToTheSameBytes) {
  const TRoundTripCase& c = GetParam();
  SetupAnswers answers;
  answers.HostName = "fw1";
  answers.DomainName = "example.net";
  answers.NameServer = c.NameServer;
  answers.AdminAddress = c.AdminAddress;
  answers.TimeZone = c.TimeZone;
  answers.TimeServer = "ntp.example.net";
  const std::string hash = HashAdminPassword("s3cret pass");

  // One detected card per card answer, so the position in Cards is also the number N of ethN.
  DetectedNics nics(c.Cards.size(), "e1000");
  answers.Cards = c.Cards;
  answers.Mode = c.Mode;
  if (c.Mode == amStatic) answers.Gateway = c.Gateway;
  if (c.Mode == amPppoe) {
    answers.PppoeUser = c.PppoeUser;
    answers.PppoePassword = c.PppoePassword;
  }
  const std::string written = Joined(BuildConfigLines(answers, hash, nics));

  const TConfigParse parsed = ParseConfig(written);
  // ASSERT stops the test here, as the settings of a refused text would say nothing. The streamed
  // message is evaluated on failure alone, so Errors.front() is not called on an empty list.
  ASSERT_TRUE(parsed.Ok()) << FormatConfigError(parsed.Errors.front()) << "\n" << written;
  const TConfigSettings& s = parsed.Settings;
  EXPECT_EQ(s.HostName, "fw1");
  EXPECT_TRUE(s.HardwareAutodetect);
  EXPECT_EQ(s.DomainName, "example.net");
  // ASSERT and not EXPECT, because the next line dereferences the optional.
  ASSERT_TRUE(s.NameServer);
  EXPECT_EQ(FormatMaskedAddress(*s.NameServer), c.NameServer);
  EXPECT_EQ(s.TimeZone, c.TimeZone);
  EXPECT_EQ(s.TimeServer, "ntp.example.net");
  EXPECT_EQ(s.AdminHash, hash);
  EXPECT_EQ(s.DebugHash, hash);

  std::vector<std::string> cards;
  for (const TCardSetting& card : s.Cards) {
    const std::string value = card.Mode == cmDhcp    ? "dhcp"
                              : card.Mode == cmPppoe ? "pppoe"
                                                     : FormatMaskedAddress(card.Address);
    cards.push_back("eth" + std::to_string(card.Number) + " " + value);
  }
  std::vector<std::string> expectedCards;
  for (size_t n = 0; n < c.Cards.size(); ++n) {
    if (!c.Cards[n].empty()) expectedCards.push_back("eth" + std::to_string(n) + " " + c.Cards[n]);
  }
  EXPECT_EQ(cards, expectedCards);

  if (c.Mode == amStatic && !c.Gateway.empty()) {
    ASSERT_TRUE(s.DefaultGateway);
    EXPECT_EQ(FormatAddress(s.DefaultGateway->Address), c.Gateway);
  } else {
    EXPECT_FALSE(s.DefaultGateway);
  }
  if (c.Mode == amPppoe) {
    // The outer parentheses are needed: without them the preprocessor would split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(s.Pppoe, (TPppoeAccount{c.PppoeUser, c.PppoePassword}));
  } else {
    EXPECT_FALSE(s.Pppoe);
  }
  EXPECT_TRUE(s.FixupFtp && s.FixupIrc && s.FixupH323 && s.FixupMms);
  EXPECT_TRUE(s.SshServer && s.HttpServer);
  ASSERT_TRUE(s.SshFrom && s.HttpFrom);
  EXPECT_EQ(FormatMaskedAddress(*s.SshFrom), c.AdminAddress);
  EXPECT_EQ(FormatMaskedAddress(*s.HttpFrom), c.AdminAddress);

  // Compares the whole text, so line order, spelling and mask form count as well as the values
  // checked above.
  EXPECT_EQ(FormatConfig(s), written);
}

// The lambda makes Name part of the test's name, so a Name must be unique and hold only letters
// and digits. The designated initializers must follow the order of the struct's fields.
INSTANTIATE_TEST_SUITE_P(
    Answers, ConfigRoundTrip,
    testing::Values(
        TRoundTripCase{.Name = "ThreeCardsOneInactiveDottedMaskGateway",
                       .Cards = {"192.168.1.1/24", "", "10.0.0.1/255.0.0.0"},
                       .Gateway = "192.168.1.254"},
        TRoundTripCase{.Name = "StaticWithoutGateway",
                       .Cards = {"203.0.113.2/24", "192.168.1.1/24"},
                       .TimeZone = "GMT+5"},
        TRoundTripCase{.Name = "MasksWithoutSuffixTakeTheirClass",
                       .Cards = {"10.1.2.3", "172.16.0.1", "192.168.7.1"},
                       .Gateway = "10.0.0.1",
                       .TimeZone = "Gmt-12"},
        TRoundTripCase{
            .Name = "Dhcp", .Cards = {"dhcp", "172.16.0.1/16"}, .Mode = amDhcp, .TimeZone = "utc"},
        TRoundTripCase{.Name = "PppoeWithBlanksInThePassword",
                       .Cards = {"pppoe", "192.168.1.1/24"},
                       .Mode = amPppoe,
                       .PppoeUser = "acme@isp.example",
                       .PppoePassword = "pass word \"quoted\" \\ end ",
                       .TimeZone = "EST"},
        // The default route goes out through eth0 only: with eth0 inactive there is none.
        TRoundTripCase{.Name = "Eth0InactiveInsideCardDottedMask",
                       .Cards = {"", "192.168.1.1/255.255.255.128"},
                       .TimeZone = "cSt"},
        TRoundTripCase{.Name = "AllCardsInactive", .Cards = {"", ""}, .TimeZone = "edt"},
        TRoundTripCase{.Name = "NoCards", .TimeZone = "mst"},
        TRoundTripCase{.Name = "AdminHostAndNameServerWithMask",
                       .Cards = {"192.168.1.1/24"},
                       .TimeZone = "GMT",
                       .NameServer = "192.168.1.53/24",
                       .AdminAddress = "192.168.1.20"},
        TRoundTripCase{.Name = "AdminNetworkDotted",
                       .Cards = {"192.168.1.1/30"},
                       .TimeZone = "gmt+12",
                       .AdminAddress = "10.0.0.0/255.255.0.0"}),
    [](const testing::TestParamInfo<TRoundTripCase>& info) { return info.param.Name; });

// Every name the interview offers is one the reader takes, in any case.
TEST(ConfigRoundTripTimeZones, EveryNameOfTheInterviewReadsBack) {
  // The setting keeps the spelling that was written, while CanonicalTimeZoneName leads both
  // spellings back to the listed one.
  for (std::string_view name : TimeZoneNames) {
    std::string lower(name);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const std::string& written : {std::string(name), lower}) {
      const std::string text = "config version 2.00\nclock timezone " + written + "\n";
      const TConfigParse parsed = ParseConfig(text);
      EXPECT_TRUE(parsed.Ok()) << written;
      EXPECT_EQ(parsed.Settings.TimeZone, written);
      EXPECT_EQ(CanonicalTimeZoneName(written), name);
    }
  }
}

}  // namespace
