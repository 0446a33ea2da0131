/*
 * Checks the niclist lookup at three levels: the text functions alone, the scan that joins a PCI
 * list to a niclist, and DetectNics reading files under a scratch root. The linear LookupNicDriver
 * is the reference that the streamed LookupNicDrivers must reproduce, first on a table of cases
 * and then on seeded random text. The tables state their expected drivers outright, so they also
 * hold where the two lookups agree with each other. In the parameterised suites the Name of a case
 * becomes part of the test name, so it must be unique within its table and free of blanks.
 */
#include "nic_detect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "testing/scripted_console.h"
#include "util/temp_dir.h"

namespace {

using TLines = std::vector<std::string>;

struct TSplitCase {
  std::string Name;
  std::string Text;
  TLines Lines;
};

class SplitLinesTest : public testing::TestWithParam<TSplitCase> {};

TEST_P(SplitLinesTest, Splits) { EXPECT_EQ(SplitLines(GetParam().Text), GetParam().Lines); }

// A line end closes a line and does not open another, so "a\nb\n" is two lines and an empty text
// is none. In "\n\r\n\r" the ends are a line feed, a pair and a carriage return, hence three empty
// lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitLinesTest,
    testing::Values(TSplitCase{"Empty", "", {}}, TSplitCase{"NoLineEnd", "a", {"a"}},
                    TSplitCase{"LineFeeds", "a\nb\n", {"a", "b"}},
                    TSplitCase{"CarriageReturns", "a\rb\r", {"a", "b"}},
                    TSplitCase{"Both", "a\r\nb\r\n", {"a", "b"}},
                    TSplitCase{"Mixed", "a\nb\r\nc\rd", {"a", "b", "c", "d"}},
                    TSplitCase{"EmptyLines", "\n\r\n\r", {"", "", ""}},
                    TSplitCase{"LineFeedThenCarriageReturnIsTwoEnds", "a\n\rb", {"a", "", "b"}},
                    TSplitCase{"BlanksKept", " a \n\tb", {" a ", "\tb"}}),
    [](const testing::TestParamInfo<TSplitCase>& info) { return info.param.Name; });

struct TLookupCase {
  std::string Name;
  TLines NicList;
  std::string PciId;
  std::string Driver;
};

// GoogleTest prints the parameter of a failing case through this operator; without it the struct
// would be shown as raw bytes.
std::ostream& operator<<(std::ostream& out, const TLookupCase& c) { return out << c.Name; }

class LookupTest : public testing::TestWithParam<TLookupCase> {};

// Ends the last line too, so splitting the result gives the same lines back, empty ones included,
// provided none of them holds a line end itself.
std::string JoinLines(const TLines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The table goes to the linear lookup as ready lines and to the streamed one as text, so a case
// passes only when both give the stated driver.
TEST_P(LookupTest, LinearAndStreamedAgree) {
  const TLookupCase& c = GetParam();
  EXPECT_EQ(LookupNicDriver(c.NicList, c.PciId), c.Driver);
  EXPECT_EQ(LookupNicDrivers(JoinLines(c.NicList), {c.PciId}), TLines{c.Driver});
}

// The id is cut at nine characters before it is stripped, and the driver is what follows,
// stripped. So " 8086:1229 e100" yields the id "8086:122" and cannot match "8086:1229", while
// "8086:1229Xe100" matches and gives "Xe100". A matching line without a driver still counts as the
// first match and hides later ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, LookupTest,
    testing::Values(
        TLookupCase{"Plain", {"8086:1229 e100"}, "8086:1229", "e100"},
        TLookupCase{
            "UpperCaseTableMatchesLowerCaseDevice", {"10EC:8139 8139too"}, "10ec:8139", "8139too"},
        TLookupCase{
            "LowerCaseTableMatchesUpperCaseKey", {"10ec:8139 8139too"}, "10EC:8139", "8139too"},
        TLookupCase{"KeyIsStripped", {"8086:1229 e100"}, " \t8086:1229\r\n", "e100"},
        TLookupCase{"TabAfterId", {"8086:1229\te100"}, "8086:1229", "e100"},
        TLookupCase{"DriverIsStripped", {"8086:1229 \t e100 \t\r"}, "8086:1229", "e100"},
        TLookupCase{"LeadingBlankNeverMatches", {" 8086:1229 e100"}, "8086:1229", ""},
        TLookupCase{"DriverFromColumnTen", {"8086:1229Xe100"}, "8086:1229", "Xe100"},
        TLookupCase{"DriverKeepsInnerBlanks", {"8086:1229 my driver"}, "8086:1229", "my driver"},
        TLookupCase{"FirstLineWins", {"8086:1229 e100", "8086:1229 eepro100"}, "8086:1229", "e100"},
        TLookupCase{
            "FirstLineWinsAcrossCase", {"abcd:ef01 one", "ABCD:EF01 two"}, "AbCd:Ef01", "one"},
        TLookupCase{"EmptyDriverHidesLaterLines", {"8086:1229", "8086:1229 e100"}, "8086:1229", ""},
        TLookupCase{
            "BlankDriverHidesLaterLines", {"8086:1229   ", "8086:1229 e100"}, "8086:1229", ""},
        TLookupCase{"ShortIdNeverMatchesFullKey", {"8086:122 e100", "8086:12"}, "8086:1229", ""},
        TLookupCase{
            "OtherIdsSkipped", {"", "junk", "1234:5678 x", "8086:1229 e100"}, "8086:1229", "e100"},
        TLookupCase{"NoMatch", {"8086:1229 e100"}, "8086:1230", ""},
        TLookupCase{"EmptyTable", {}, "8086:1229", ""},
        TLookupCase{"OnlyAsciiLettersAreUpperCased",
                    {"\xe4\xe4\xe4\xe4:0000 x"},
                    "\xc4\xc4\xc4\xc4:0000",
                    ""}),
    [](const testing::TestParamInfo<TLookupCase>& info) { return info.param.Name; });

// The streamed lookup is a faster form of the linear rule, so it must agree with it on anything:
// ids of every length, blanks and tabs around them, mixed case, repeats with and without a driver,
// several devices of one key, line ends of every kind.
TEST(LookupNicDriversTest, AgreesWithLinearLookupOnVariedInput) {
  // The fixed seed repeats the same inputs on each run with the same standard library, so a
  // failing round can be reproduced by its number.
  std::mt19937 random(20240611);
  // The list must not be empty: size() - 1 would wrap around to a huge upper bound.
  const auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
  };
  // The second test sees the outcome of the first, so a lower-case letter ends up upper-case one
  // time in four and an upper-case one ends up lower-case half the time. Other characters pass
  // through unchanged.
  const auto mixCase = [&](std::string text) {
    for (char& c : text) {
      if (random() % 2 == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (random() % 2 == 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  };
  // Holds full ids, short ones, and ones that only become equal after stripping, such as "
  // 8086:122" and "8086:122". "`az{@AZ[:" has the neighbours of both letter ranges, which must not
  // change case. The last literal is split because the hex escape would otherwise take in the
  // letters "bcd" that follow it.
  const std::vector<std::string> ids = {"8086:1229",
                                        "abcd:ef01",
                                        "10ec:8139",
                                        "8086:122",
                                        " 8086:122",
                                        "\t8086:12",
                                        "",
                                        " ",
                                        "abcd:ef0 ",
                                        "x",
                                        "`az{@AZ[:",
                                        "\xe1\xc1"
                                        "bcd:ef01"};
  // After an id shorter than nine characters the separator and the driver slide into the id
  // columns: "x" + "" + "e100" is a line with the id "xe100" and no driver.
  const std::vector<std::string> separators = {"", " ", "\t", "  ", "X"};
  const std::vector<std::string> drivers = {"", "e100", " e100 ", "8139too\r", "\t", "a b"};
  const std::vector<std::string> pads = {"", " ", "\t", "\r\n", " \t"};
  // "\n\r" counts as two ends, so it also puts an empty line into the table.
  const std::vector<std::string> lineEnds = {"\n", "\r", "\r\n", "\n\r"};
  for (int round = 0; round < 500; ++round) {
    std::string text;
    const int lineCount = std::uniform_int_distribution<int>(0, 8)(random);
    for (int i = 0; i < lineCount; ++i) {
      text += mixCase(pick(ids)) + pick(separators) + pick(drivers) + pick(lineEnds);
    }
    // The reference works on the lines SplitLines makes of the very text the streamed lookup
    // reads, so both see the same table.
    const TLines nicList = SplitLines(text);
    TLines keys;
    TLines expected;
    // Twelve draws from a short list often repeat an id, which exercises several devices waiting
    // for one line. The padding makes equal ids arrive as different strings.
    for (int i = 0; i < 12; ++i) {
      keys.push_back(pick(pads) + mixCase(pick(ids)) + pick(pads));
      expected.push_back(LookupNicDriver(nicList, keys.back()));
    }
    ASSERT_EQ(LookupNicDrivers(text, keys), expected) << "round " << round;
  }
}

struct TScanCase {
  std::string Name;
  std::string PciDevices;
  TLines Drivers;
};

std::ostream& operator<<(std::ostream& out, const TScanCase& c) { return out << c.Name; }

class ScanPciDevicesTextTest : public testing::TestWithParam<TScanCase> {};

// The first 1022:2000 line has no driver, so it must keep pcnet32 on the next line from being
// found.
const std::string ScanNicList = "8086:1229 e100\n10EC:8139 8139too\n1022:2000\n1022:2000 pcnet32\n";

TEST_P(ScanPciDevicesTextTest, DriversInKernelOrder) {
  // Starts with an entry in place to show that the scan appends and does not replace.
  DetectedNics nics{"already there"};
  ScanPciDevicesText(GetParam().PciDevices, ScanNicList, nics);
  TLines expected{"already there"};
  expected.insert(expected.end(), GetParam().Drivers.begin(), GetParam().Drivers.end());
  EXPECT_EQ(nics, expected);
}

// The second word "80861229" becomes the id "8086:1229" and finds e100; 80867190 is not in
// ScanNicList and adds nothing. A lone "80861229" is a first word without a second, and "8086122"
// is one character short, so both lines are passed over.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanPciDevicesTextTest,
    testing::Values(
        TScanCase{"Empty", "", {}},
        TScanCase{"KernelLines",
                  "0008\t80861229\t0\tfebff000\n"
                  "0010\t10ec8139\t11\t0000e001\tfebfe000\n"
                  "0018\t80867190\t0\n",
                  {"e100", "8139too"}},
        TScanCase{
            "TwoCardsOfOneModel", "0008\t10ec8139\t5\n0010\t10ec8139\t5\n", {"8139too", "8139too"}},
        TScanCase{"FirstLineWithoutDriverGivesNoEntry", "0008\t10222000\t9\n", {}},
        TScanCase{"BlanksAsSeparators", "  0008   80861229  \n", {"e100"}},
        TScanCase{"LastLineWithoutLineEnd", "0008\t80861229", {"e100"}},
        TScanCase{"TooFewWords", "80861229\n\n   \n0008\t10ec8139\n", {"8139too"}},
        TScanCase{"ShortSecondWord", "0008\t8086122\n0010\t10ec8139\n", {"8139too"}},
        TScanCase{"LongerSecondWordUsesItsFirstEight", "0008\t80861229ffff\n", {"e100"}},
        TScanCase{
            "CarriageReturnLines", "0008\t80861229\r\n0010\t10ec8139\r\n", {"e100", "8139too"}}),
    [](const testing::TestParamInfo<TScanCase>& info) { return info.param.Name; });

// The first matching line decides for every device of its id, over several devices at once: a
// later line that would also match an earlier device never changes it, whatever order the devices
// and the lines come in. The expected drivers are written out, not computed by LookupNicDriver.
struct TFirstMatchCase {
  std::string Name;
  std::string NicList;
  TLines PciIds;
  TLines Drivers;  // per device, empty for none
};

std::ostream& operator<<(std::ostream& out, const TFirstMatchCase& c) { return out << c.Name; }

class FirstMatchOverDevicesTest : public testing::TestWithParam<TFirstMatchCase> {};

// The lookup keeps one result per device, so an unknown device shows as an empty string at its own
// position.
TEST_P(FirstMatchOverDevicesTest, EachDeviceGetsItsFirstLine) {
  EXPECT_EQ(LookupNicDrivers(GetParam().NicList, GetParam().PciIds), GetParam().Drivers);
}

TEST_P(FirstMatchOverDevicesTest, ScanKeepsTheKnownInBusOrder) {
  std::string pciDevices;
  int slot = 0;
  // Turns each id back into its kernel form by dropping the colon, "8086:100e" to "8086100e", so
  // the ids in the table must be nine characters long. The slot grows by 8 because the low three
  // bits of devfn are the function number, which makes each line a new device.
  for (const std::string& id : GetParam().PciIds) {
    char line[64];
    std::snprintf(line, sizeof line, "%04x\t%s%s\t0\n", slot, id.substr(0, 4).c_str(),
                  id.substr(5, 4).c_str());
    pciDevices += line;
    slot += 8;
  }
  // The scan leaves out devices without a driver, so the empty entries are dropped while the order
  // stays.
  TLines known;
  for (const std::string& driver : GetParam().Drivers) {
    if (!driver.empty()) known.push_back(driver);
  }
  DetectedNics nics;
  ScanPciDevicesText(pciDevices, GetParam().NicList, nics);
  EXPECT_EQ(nics, known);
}

// In the first case both ids are settled by the first two lines, so 8139cp and e1000e must not
// replace 8139too and e1000, nor go to the repeated devices.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstMatchOverDevicesTest,
    testing::Values(
        TFirstMatchCase{"LaterLinesOfEarlierDevicesIgnored",
                        "10ec:8139 8139too\n8086:100e e1000\n10ec:8139 8139cp\n8086:100E e1000e\n",
                        {"8086:100e", "10ec:8139", "8086:100e", "10ec:8139"},
                        {"e1000", "8139too", "e1000", "8139too"}},
        TFirstMatchCase{"DevicesInTheTablesReverseOrder",
                        "1022:2000 pcnet32\n10ec:8139 8139too\n8086:100e e1000\n"
                        "8086:100e e1000e\n10ec:8139 8139cp\n1022:2000 amd8111e\n",
                        {"8086:100e", "10ec:8139", "1022:2000"},
                        {"e1000", "8139too", "pcnet32"}},
        TFirstMatchCase{"EmptyFirstLineHidesALaterDriverForEveryDevice",
                        "1022:2000\n8086:100e e1000\n1022:2000 pcnet32\n",
                        {"1022:2000", "8086:100e", "1022:2000"},
                        {"", "e1000", ""}},
        TFirstMatchCase{"CaseOfTheLaterLineMakesNoDifference",
                        "ABCD:EF01 first\nabcd:ef01 second\n1234:5678 other\nAbCd:Ef01 third\n",
                        {"abcd:ef01", "1234:5678", "ABCD:EF01"},
                        {"first", "other", "first"}},
        TFirstMatchCase{"UnknownDevicesBetweenKnownOnes",
                        "8086:1229 e100\n10b7:9200 3c59x\n8086:1229 eepro100\n",
                        {"8086:7190", "8086:1229", "1af4:1000", "10b7:9200", "8086:1229"},
                        {"", "e100", "", "3c59x", "e100"}}),
    [](const testing::TestParamInfo<TFirstMatchCase>& info) { return info.param.Name; });

// Creates only the folders, so each test decides which of the two files exists.
class DetectNicsTest : public testing::Test {
 protected:
  void SetUp() override {
    Scratch.MakeFolders("usr/config");
    Scratch.MakeFolders("proc/bus/pci");
    Paths = MakePaths(Scratch.Path());
  }

  // Binary mode keeps "\r\n" as written, and the temporary stream closes at the end of the
  // statement, so the content is in the file before DetectNics opens it.
  static void Put(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }

  TTempDir Scratch{"nic_detect"};
  TPaths Paths;
  ScriptedConsole Console;
  DetectedNics Nics;
};

// The drivers follow the PCI list and not the niclist: 8139too comes first although its line is
// second in the table.
TEST_F(DetectNicsTest, ReadsBothFiles) {
  Put(Paths.NicListPath, "8086:1229 e100\r\n10ec:8139\t8139too\r\n");
  Put(Paths.PciDevicesPath, "0008\t10ec8139\t5\n0010\t80867190\t0\n0018\t80861229\t9\n");
  EXPECT_TRUE(DetectNics(Console, Paths, Nics));
  EXPECT_EQ(Nics, (DetectedNics{"8139too", "e100"}));
  EXPECT_EQ(Console.Screen, "");
}

// True means that both lists were read, not that a card was found.
TEST_F(DetectNicsTest, NoKnownChipIsTrueAndEmpty) {
  Put(Paths.NicListPath, "8086:1229 e100\n");
  Put(Paths.PciDevicesPath, "0010\t80867190\t0\n");
  EXPECT_TRUE(DetectNics(Console, Paths, Nics));
  EXPECT_TRUE(Nics.empty());
}

TEST_F(DetectNicsTest, EmptyFilesAreTrueAndEmpty) {
  Put(Paths.NicListPath, "");
  Put(Paths.PciDevicesPath, "");
  EXPECT_TRUE(DetectNics(Console, Paths, Nics));
  EXPECT_TRUE(Nics.empty());
}

struct TLoadFailureCase {
  std::string Name;
  bool NicListIsFolder;
  std::string Reason;
};

// DetectNicsTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DetectNicsLoadFailureTest : public DetectNicsTest,
                                  public testing::WithParamInterface<TLoadFailureCase> {};

TEST_P(DetectNicsLoadFailureTest, MessageNamesThePathAndTheReason) {
  // On Linux a folder can be opened for reading and fails only when it is read, so this case
  // covers a failure after a successful open.
  if (GetParam().NicListIsFolder) {
    ASSERT_EQ(mkdir(Paths.NicListPath.c_str(), 0755), 0);
  }
  Put(Paths.PciDevicesPath, "0018\t80861229\t9\n");
  // A failed load must leave earlier entries alone, even though the PCI list names a device.
  Nics = {"kept"};
  EXPECT_FALSE(DetectNics(Console, Paths, Nics));
  EXPECT_EQ(Console.Screen, "\nPCISCAN: Unable to load device list - " + Paths.NicListPath + ": " +
                                GetParam().Reason + "\n");
  EXPECT_EQ(Nics, DetectedNics{"kept"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectNicsLoadFailureTest,
    testing::Values(TLoadFailureCase{"Missing", false, "No such file or directory"},
                    TLoadFailureCase{"Folder", true, "Is a directory"}),
    [](const testing::TestParamInfo<TLoadFailureCase>& info) { return info.param.Name; });

// With the niclist in place, the missing PCI list is the sole cause of the false result, and the
// screen must stay empty.
TEST_F(DetectNicsTest, MissingPciListIsFalseWithoutMessage) {
  Put(Paths.NicListPath, "8086:1229 e100\n");
  EXPECT_FALSE(DetectNics(Console, Paths, Nics));
  EXPECT_EQ(Console.Screen, "");
  EXPECT_TRUE(Nics.empty());
}

}  // namespace
