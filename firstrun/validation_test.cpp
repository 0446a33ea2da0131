/*
 * Checks the answer rules and the date functions, mostly through tables of typed texts with the
 * expected outcome. Each table feeds one parameterised test, so a new case is usually one more
 * line in the table for its kind. The epoch cases are repeated under several process time zones to
 * show that the result does not depend on them. Plain tests cover what tables suit badly: sweeps
 * over byte values, table positions and the display format.
 */
#include "validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/time_zone.h"

namespace {

// One row of the tables below. Text is a std::string so that a row can carry an embedded zero byte
// or a generated long text.
struct TValidationCase {
  std::string Text;
  InputKind Kind;
  bool Expected;
};

// googletest uses this to print the parameter of a failing case. The cast matters because
// InputKind is based on uint8_t, which a stream would print as a character.
std::ostream& operator<<(std::ostream& out, const TValidationCase& c) {
  return out << "'" << c.Text << "' kind " << static_cast<int>(c.Kind) << " -> " << c.Expected;
}

// Shared by the tables up to the unassigned kinds. Text must not be empty in them, because the
// test expects the same result with required on and off.
class IsValidInputTest : public testing::TestWithParam<TValidationCase> {};

TEST_P(IsValidInputTest, RequiredAnswer) {
  const TValidationCase& c = GetParam();
  EXPECT_EQ(IsValidInput(c.Text, c.Kind, true), c.Expected);
  // Required only matters for the empty text.
  EXPECT_EQ(IsValidInput(c.Text, c.Kind, false), c.Expected);
}

// A blank alone is a non-empty text, so it passes even as a required answer; nothing is trimmed.
INSTANTIATE_TEST_SUITE_P(Any, IsValidInputTest,
                         testing::Values(TValidationCase{" ", ikAny, true},
                                         TValidationCase{"anything at all \t!", ikAny, true}));

// These rules look at characters and not at structure, so "..--" passes as host characters though
// it is no domain name. The printable range ends at '~': 0x7f lies just above it, and 0x80 must
// fail whether char is signed or unsigned.
INSTANTIATE_TEST_SUITE_P(CharacterSets, IsValidInputTest,
                         testing::Values(TValidationCase{"abcXYZ", ikAlpha, true},
                                         TValidationCase{"abc1", ikAlpha, false},
                                         TValidationCase{"a b", ikAlpha, false},
                                         TValidationCase{"host-1.example", ikHostChars, true},
                                         TValidationCase{"..--", ikHostChars, true},
                                         TValidationCase{"host_1", ikHostChars, false},
                                         TValidationCase{" ~!", ikPrintable, true},
                                         TValidationCase{"tab\there", ikPrintable, false},
                                         TValidationCase{"del\x7f", ikPrintable, false},
                                         TValidationCase{"high\x80", ikPrintable, false}));

// The integer rows sit on both sides of the int32_t limits: 2147483647 passes and 2147483648 does
// not. "1e999" has a valid form but exceeds a double. "nan" and "inf" are refused by their first
// letter, before from_chars could accept them. "+-1" and "+-7" cover the second sign that would be
// left after the '+' is dropped.
INSTANTIATE_TEST_SUITE_P(
    Numbers, IsValidInputTest,
    testing::Values(
        TValidationCase{"1.5", ikFloat, true}, TValidationCase{"-0.25", ikFloat, true},
        TValidationCase{"+3", ikFloat, true}, TValidationCase{".5", ikFloat, true},
        TValidationCase{"1e3", ikFloat, true}, TValidationCase{"1,5", ikFloat, false},
        TValidationCase{"1.5x", ikFloat, false}, TValidationCase{" 1.5", ikFloat, false},
        TValidationCase{"nan", ikFloat, false}, TValidationCase{"inf", ikFloat, false},
        TValidationCase{"1e999", ikFloat, false}, TValidationCase{"+-1", ikFloat, false},
        TValidationCase{"-", ikFloat, false}, TValidationCase{"2147483647", ikInteger, true},
        TValidationCase{"-2147483648", ikInteger, true}, TValidationCase{"+7", ikInteger, true},
        TValidationCase{"2147483648", ikInteger, false},
        TValidationCase{"-2147483649", ikInteger, false}, TValidationCase{"12a", ikInteger, false},
        TValidationCase{"1.0", ikInteger, false}, TValidationCase{"+", ikInteger, false},
        TValidationCase{"+-7", ikInteger, false}));

INSTANTIATE_TEST_SUITE_P(
    Addresses, IsValidInputTest,
    testing::Values(TValidationCase{"192.168.1.1", ikAddress, true},
                    TValidationCase{"192.168.1.1/24", ikAddress, true},
                    TValidationCase{"192.168.1.1/0", ikAddress, true},
                    TValidationCase{"192.168.1.1/32", ikAddress, true},
                    TValidationCase{"192.168.1.1/255.255.255.0", ikAddress, true},
                    TValidationCase{"192.168.1.1/0.0.0.0", ikAddress, true},
                    // The configuration's grammar: only the canonical dotted quad and masks,
                    // which every tool reads alike; inet_aton's shorthands are refused.
                    TValidationCase{"192.168.1.1/", ikAddress, false},
                    TValidationCase{"192.168.1.1/100", ikAddress, false},
                    TValidationCase{"3232235777", ikAddress, false},
                    TValidationCase{"0300.0250.1.1", ikAddress, false},
                    TValidationCase{"010.0.0.1", ikAddress, false},
                    TValidationCase{"0xc0.0xa8.1.1", ikAddress, false},
                    TValidationCase{"0xC0A80101", ikAddress, false},
                    TValidationCase{"10.0.0.1/+8", ikAddress, false},
                    TValidationCase{"10.0.0.1/08", ikAddress, false},
                    TValidationCase{"10.0.0.1/255.0.255.0", ikAddress, false},
                    TValidationCase{"10.1", ikAddress, false},
                    TValidationCase{"192.168.1.1/33", ikAddress, false},
                    TValidationCase{"192.168.1.1/-1", ikAddress, false},
                    TValidationCase{"192.168.1.1/x", ikAddress, false},
                    TValidationCase{"192.168.1.256", ikAddress, false},
                    TValidationCase{"192.168.1.1/255.255.255.256", ikAddress, false},
                    TValidationCase{"1.2.3", ikAddress, false},
                    TValidationCase{"192.168.100.1000", ikAddress, false},
                    TValidationCase{"/24", ikAddress, false},
                    TValidationCase{"10.0.0.1 junk", ikAddress, false},
                    TValidationCase{"10.0.0.1\tx", ikAddress, false},
                    TValidationCase{"10.0.0.1 ", ikAddress, false},
                    TValidationCase{"10.0.0.1\n", ikAddress, false},
                    TValidationCase{std::string("10.0.0.1\0x", 10), ikAddress, false},
                    TValidationCase{"10.0.0.1/24 x", ikAddress, false},
                    TValidationCase{"10.0.0.1/ 8", ikAddress, false},
                    TValidationCase{"10.0.0.1/8\r", ikAddress, false},
                    TValidationCase{"10.0.0.1/255.0.0.0 x", ikAddress, false},
                    TValidationCase{"10.0.0.1/\x7f", ikAddress, false}));

// A label may have 63 characters and no more, and it may neither start nor end with a hyphen,
// though hyphens may repeat inside it. One trailing dot is accepted, while an empty label at the
// front or in the middle is not. The rows of 254 and 255 letters consist of a single label, so the
// label limit alone is enough to refuse them.
INSTANTIATE_TEST_SUITE_P(
    DomainNames, IsValidInputTest,
    testing::Values(TValidationCase{"a", ikDomainName, true},
                    TValidationCase{"gw.example", ikDomainName, true},
                    TValidationCase{"host.", ikDomainName, true},
                    TValidationCase{"12345", ikDomainName, true},
                    TValidationCase{"ntp1", ikDomainName, true},
                    TValidationCase{"a-1.b--c", ikDomainName, true},
                    TValidationCase{std::string(63, 'a'), ikDomainName, true},
                    // RFC 1123's labels, as the configuration has them.
                    TValidationCase{"-host", ikDomainName, false},
                    TValidationCase{"host-", ikDomainName, false},
                    TValidationCase{"a.-b.c", ikDomainName, false},
                    TValidationCase{std::string(64, 'a'), ikDomainName, false},
                    TValidationCase{std::string(254, 'a'), ikDomainName, false},
                    TValidationCase{std::string(255, 'a'), ikDomainName, false},
                    TValidationCase{".host", ikDomainName, false},
                    TValidationCase{"host..example", ikDomainName, false},
                    TValidationCase{"a..b", ikDomainName, false},
                    TValidationCase{"host_1", ikDomainName, false},
                    TValidationCase{"my_server", ikDomainName, false},
                    TValidationCase{"host name", ikDomainName, false}));

// The last two rows stand on either side of the upper limit: 1 + 996 + 2 = 999 characters fail and
// 1 + 995 + 2 = 998 pass. "a@" is already too short at two characters. "a.@b" fails for the dot
// before the '@', and "a@.b" for the empty first label of its domain.
INSTANTIATE_TEST_SUITE_P(
    Emails, IsValidInputTest,
    testing::Values(TValidationCase{"a@b", ikEmail, true},
                    TValidationCase{"support@morvane.com", ikEmail, true},
                    TValidationCase{"first.last@example.org", ikEmail, true},
                    TValidationCase{"@ab", ikEmail, true}, TValidationCase{"a@", ikEmail, false},
                    TValidationCase{"a.@b", ikEmail, false},
                    TValidationCase{"a@.b", ikEmail, false},
                    TValidationCase{"a@b c", ikEmail, false},
                    TValidationCase{"a@b@c", ikEmail, false},
                    TValidationCase{"abc", ikEmail, false},
                    TValidationCase{"a" + std::string(996, 'b') + "@c", ikEmail, false},
                    TValidationCase{"a" + std::string(995, 'b') + "@c", ikEmail, true}));

// Letter case is ignored, but the rest must match a known name exactly: "GMT+05" is not taken for
// "GMT+5", and blanks around a name are not trimmed.
INSTANTIATE_TEST_SUITE_P(TimeZones, IsValidInputTest,
                         testing::Values(TValidationCase{"GMT+5", ikTimeZone, true},
                                         TValidationCase{"gmt+5", ikTimeZone, true},
                                         TValidationCase{"cst", ikTimeZone, true},
                                         TValidationCase{"pSt", ikTimeZone, true},
                                         TValidationCase{"GMT-12", ikTimeZone, true},
                                         TValidationCase{"UTC", ikTimeZone, true},
                                         TValidationCase{"GMT+13", ikTimeZone, false},
                                         TValidationCase{"GMT+05", ikTimeZone, false},
                                         TValidationCase{" GMT", ikTimeZone, false},
                                         TValidationCase{"GMT ", ikTimeZone, false},
                                         TValidationCase{"CET", ikTimeZone, false}));

// 6, 8 and 10 are gaps in the enumeration, while 13 and 255 lie above its last value. The casts
// are well defined because InputKind has a fixed underlying type that holds them.
INSTANTIATE_TEST_SUITE_P(Unassigned, IsValidInputTest,
                         testing::Values(TValidationCase{"x", static_cast<InputKind>(6), false},
                                         TValidationCase{"x", static_cast<InputKind>(8), false},
                                         TValidationCase{"x", static_cast<InputKind>(10), false},
                                         TValidationCase{"x", static_cast<InputKind>(13), false},
                                         TValidationCase{"x", static_cast<InputKind>(255), false}));

// Covers the unassigned codes as well: the empty text is settled before kind is looked at, so even
// those accept it when no answer is required.
TEST(IsValidInputEmptyTest, EmptyTextDependsOnlyOnRequired) {
  for (int code = 0; code <= 255; ++code) {
    const auto kind = static_cast<InputKind>(code);
    EXPECT_FALSE(IsValidInput("", kind, true)) << code;
    EXPECT_TRUE(IsValidInput("", kind, false)) << code;
  }
}

// An empty text passes even against an empty set, because there is no character that could fail.
// The last check shows that case matters.
TEST(AllCharsInSetTest, EmptyTextIsInAnySet) {
  EXPECT_TRUE(AllCharsInSet("", ""));
  EXPECT_TRUE(AllCharsInSet("", "abc"));
  EXPECT_FALSE(AllCharsInSet("a", ""));
  EXPECT_TRUE(AllCharsInSet("abba", "ab"));
  EXPECT_FALSE(AllCharsInSet("abc", "ab"));
  EXPECT_FALSE(AllCharsInSet("A", "a"));
}

TEST(HoldsBlankOrControlTest, EveryByteAlone) {
  for (int code = 0; code <= 255; ++code) {
    // Built with a count and a character so that code 0 becomes a real byte of the text instead of
    // ending it. The letters around it show that the position does not matter.
    const std::string text = "ab" + std::string(1, static_cast<char>(code)) + "cd";
    // Codes 128 to 255 must give false, which would break if bytes were compared as signed
    // characters.
    EXPECT_EQ(HoldsBlankOrControl(text), code <= 32 || code == 127) << code;
  }
  EXPECT_FALSE(HoldsBlankOrControl(""));
  EXPECT_FALSE(HoldsBlankOrControl("user@isp.example"));
  EXPECT_TRUE(HoldsBlankOrControl(" "));
  EXPECT_TRUE(HoldsBlankOrControl("user "));
}

// Fixes the positions, not just the names, so inserting or sorting entries fails here.
TEST(TimeZoneNamesTest, TableOrderWithCstTwice) {
  EXPECT_EQ(TimeZoneNames[0], "CST");
  EXPECT_EQ(TimeZoneNames[1], "GMT");
  EXPECT_EQ(TimeZoneNames[13], "GMT+12");
  EXPECT_EQ(TimeZoneNames[14], "GMT-1");
  EXPECT_EQ(TimeZoneNames[25], "GMT-12");
  EXPECT_EQ(TimeZoneNames[26], "UTC");
  EXPECT_EQ(TimeZoneNames[27], "CST");
  EXPECT_EQ(TimeZoneNames[31], "PST");
  // For hour 12 the two indexes are 13 and 25, the last entries of the two runs.
  for (int hour = 1; hour <= 12; ++hour) {
    EXPECT_EQ(TimeZoneNames[1 + hour], "GMT+" + std::to_string(hour));
    EXPECT_EQ(TimeZoneNames[13 + hour], "GMT-" + std::to_string(hour));
  }
}

// Text is in the form that ParseDateTime reads; Seconds may be negative for dates before 1970.
struct TEpochCase {
  std::string Text;
  int64_t Seconds;
};

class DateTimeToEpochSecondsTest : public testing::TestWithParam<TEpochCase> {};

TEST_P(DateTimeToEpochSecondsTest, CountsSecondsWithoutOffset) {
  const std::optional<TDateTime> value = ParseDateTime(GetParam().Text);
  // Stops here if the text does not parse, since the loop dereferences value.
  ASSERT_TRUE(value.has_value()) << GetParam().Text;
  // The typed digits count as they stand, in whatever zone the program runs.
  for (const std::string& zone : ZonesUnderTest) {
    // Restores the former zone at the end of each round. A conversion through mktime would agree
    // with the table under UTC0 but be hours off in the other zones.
    TTimeZoneScope scope(zone);
    EXPECT_EQ(DateTimeToEpochSeconds(*value), GetParam().Seconds) << GetParam().Text << " " << zone;
  }
}

// The rows cover the places where the day count can slip: the leap day of 2000, March 2100 after a
// February without one, and both sides of the 32-bit limit at 2147483647. The row for year 1 gives
// 306 - 719468 = -719162 days, which times 86400 is -62135596800.
INSTANTIATE_TEST_SUITE_P(Dates, DateTimeToEpochSecondsTest,
                         testing::Values(TEpochCase{"01/01/1970 00:00:00", 0},
                                         TEpochCase{"12/31/2005 23:59:59", 1136073599},
                                         TEpochCase{"02/29/2000 00:00:00", 951782400},
                                         TEpochCase{"1/2/1970 0:0:1", 86401},
                                         TEpochCase{"12/31/1969 23:59:59", -1},
                                         TEpochCase{"01/19/2038 03:14:07", 2147483647},
                                         TEpochCase{"01/19/2038 03:14:08", 2147483648},
                                         TEpochCase{"03/01/2100 00:00:00", 4107542400},
                                         TEpochCase{"12/31/9999 23:59:59", 253402300799},
                                         TEpochCase{"01/01/0001 00:00:00", -62135596800}));

struct TParseCase {
  std::string Text;
  bool Valid;
};

class ParseDateTimeTest : public testing::TestWithParam<TParseCase> {};

// Looks at acceptance alone; the values read are checked in FieldsAsTyped.
TEST_P(ParseDateTimeTest, StrictForm) {
  EXPECT_EQ(ParseDateTime(GetParam().Text).has_value(), GetParam().Valid) << GetParam().Text;
}

// Several rows fail because digits are left over or lacking: "02005" is read as 0200 and leaves a
// '5' where a blank must stand, "05" is too short for a year, and "000" leaves one zero after the
// seconds. Others have the right form but no such date or time, such as 02/29/1900, hour 24 or
// second 60. Separators must be exactly one character, so two blanks or a tab fail.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseDateTimeTest,
    testing::Values(
        TParseCase{"12/31/2005 23:59:59", true}, TParseCase{"1/5/2006 9:03:27", true},
        TParseCase{"02/29/2000 00:00:00", true}, TParseCase{"02/29/2004 12:00:00", true},
        TParseCase{"02/29/2005 10:00:00", false}, TParseCase{"02/29/1900 10:00:00", false},
        TParseCase{"13/01/2005 10:00:00", false}, TParseCase{"00/01/2005 10:00:00", false},
        TParseCase{"04/31/2005 10:00:00", false}, TParseCase{"04/00/2005 10:00:00", false},
        TParseCase{"2005-12-31 10:00:00", false}, TParseCase{"12/31/05 10:00:00", false},
        TParseCase{"12/31/02005 10:00:00", false}, TParseCase{"12/31/2005 10:00", false},
        TParseCase{"12/31/2005", false}, TParseCase{"12/31/2005 24:00:00", false},
        TParseCase{"12/31/2005 23:60:00", false}, TParseCase{"12/31/2005 23:59:60", false},
        TParseCase{"12/31/2005  10:00:00", false}, TParseCase{" 12/31/2005 10:00:00", false},
        TParseCase{"12/31/2005 10:00:00 ", false}, TParseCase{"12/31/2005\t10:00:00", false},
        TParseCase{"123/1/2005 10:00:00", false}, TParseCase{"12/31/2005 10:00:000", false},
        TParseCase{"+1/31/2005 10:00:00", false}, TParseCase{"01/01/0000 00:00:00", false},
        TParseCase{"", false}));

// A plain test beside the parameterised suite of the same name, which is registered under the
// prefix Forms/. One-digit fields must land in the right members, and Millisecond keeps its
// default because the text has no place for it.
TEST(ParseDateTimeTest, FieldsAsTyped) {
  const std::optional<TDateTime> value = ParseDateTime("1/5/2006 9:03:27");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->Year, 2006);
  EXPECT_EQ(value->Month, 1);
  EXPECT_EQ(value->Day, 5);
  EXPECT_EQ(value->Hour, 9);
  EXPECT_EQ(value->Minute, 3);
  EXPECT_EQ(value->Second, 27);
  EXPECT_EQ(value->Millisecond, 0);
}

// The date stays at the default 1970-01-01, so only the time counts: 1 * 1000 + 999 = 1999, and
// dividing by 1000 gives 1, not 2.
TEST(DateTimeToEpochSecondsTest, MillisecondsAreDropped) {
  TDateTime value;
  value.Second = 1;
  value.Millisecond = 999;
  EXPECT_EQ(DateTimeToEpochSeconds(value), 1);
}

// Takes the year and month as people write them and converts them to the offsets of std::tm: 2006
// becomes 106 and January becomes 0. Fields not given stay zero, so the weekday is not meaningful.
std::tm MakeTm(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// Day and month appear without padding while the year has two digits, so 2000 shows as "00". Exact
// midnight drops the time, but 30 seconds past it shows "00:00", since the seconds decide whether
// a time is printed without being printed themselves.
TEST(ShowCurrentDateTimeTest, DayFirstWithShortYear) {
  EXPECT_EQ(ShowCurrentDateTime(MakeTm(2006, 1, 5, 9, 3, 27)), "5-1-06 09:03");
  EXPECT_EQ(ShowCurrentDateTime(MakeTm(2026, 12, 31, 23, 59, 59)), "31-12-26 23:59");
  EXPECT_EQ(ShowCurrentDateTime(MakeTm(2000, 2, 29, 0, 0, 0)), "29-2-00");
  EXPECT_EQ(ShowCurrentDateTime(MakeTm(2009, 7, 4, 0, 0, 30)), "4-7-09 00:00");
  EXPECT_EQ(ShowCurrentDateTime(MakeTm(2040, 3, 1, 0, 5, 0)), "1-3-40 00:05");
}

}  // namespace
