/*
 * Runs WriteConfiguration against a scratch folder and a scripted console, then checks file
 * contents, modes, folder entries and the exact screen text. The expected configuration can be
 * built only after the call, because the hash is salted and is read back from Answers. Failures
 * are provoked by putting a folder where a file should go.
 */
#include "setup_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "password_hash.h"
#include "testing/config_samples.h"
#include "testing/scripted_console.h"
#include "util/testing/file_checks.h"

namespace {

// Two cards, eth0 on PPPoE.
SetupAnswers SampleWithCards() {
  // Cards[0] is eth0 and Cards[1] is eth1, as the expected interface lines show. The PPPoE
  // password holds a blank, so the tests also cover a value with a space in it.
  SetupAnswers answers = SampleAnswers();
  answers.Cards = {"pppoe", "192.168.1.1/24"};
  answers.Mode = amPppoe;
  answers.PppoeUser = "isp";
  answers.PppoePassword = "ppp secret";
  return answers;
}

class WriteConfigurationTest : public FileTest {
 protected:
  void SetUp() override {
    Scratch.MakeFolders("mnt/quarra");
    Paths = MakePaths(Folder);
    Answers = SampleWithCards();
  }

  // Goes through the overload with the display switch, which leaves WriteRecord false. That is why
  // the folder listings below expect no record file.
  void Write(bool displayOnly) { WriteConfiguration(Console, Answers, Nics, displayOnly, Paths); }

  // The file's lines with the hash taken from the answers, which now hold it.
  std::string ExpectedFile(const std::vector<std::string>& middle) const {
    // Call this after Write: before it, AdminPassword still holds the clear text and not the hash
    // that the file contains.
    std::string text;
    for (const std::string& line : Expected(Answers.AdminPassword, middle)) text += line + "\n";
    return text;
  }

  TPaths Paths;
  SetupAnswers Answers;
  ScriptedConsole Console;
  DetectedNics Nics{"e1000", "8139too"};
};

TEST_F(WriteConfigurationTest, WritesBothFilesWithTheHash) {
  Answers.UpdateUser = "subscriber";
  Answers.UpdatePassword = "upd pass";
  Write(false);

  EXPECT_TRUE(IsSaltedMd5Crypt(Answers.AdminPassword)) << Answers.AdminPassword;
  EXPECT_EQ(ReadFile(Paths.ConfigFilePath),
            ExpectedFile({"interface eth0 address pppoe", "interface eth1 address 192.168.1.1/24",
                          "pppoe user isp ppp secret"}));
  // The file holds the PPPoE password in clear, so it must be readable by its owner alone.
  EXPECT_EQ(ModeOf(Paths.ConfigFilePath), 0600u);
  EXPECT_EQ(ReadFile(Paths.UpdateAccountFilePath),
            "UPDATE_USER=subscriber\nUPDATE_PASS=upd pass\n");
  EXPECT_EQ(ModeOf(Paths.UpdateAccountFilePath), 0600u);
  EXPECT_EQ(Console.Screen, "");
  EXPECT_TRUE(Answers.UpdatePassword.empty());
  // An exact listing also shows that the atomic replacement leaves no temporary file behind.
  EXPECT_EQ(Entries(PathOf("mnt/quarra")), (std::set<std::string>{"config", "reginfo"}));
}

TEST_F(WriteConfigurationTest, EmptyUpdateUserLeavesTheAccountFileAlone) {
  // Mode 0644 differs from the 0600 that a fresh write gives, so the mode check below would notice
  // a rewrite even with equal contents.
  WriteFile(Paths.UpdateAccountFilePath, "UPDATE_USER=old\nUPDATE_PASS=old\n", 0644);
  WriteFile(Paths.ConfigFilePath, "old config\n", 0600);
  Write(false);
  EXPECT_EQ(ReadFile(Paths.UpdateAccountFilePath), "UPDATE_USER=old\nUPDATE_PASS=old\n");
  EXPECT_EQ(ModeOf(Paths.UpdateAccountFilePath), 0644u);
  EXPECT_NE(ReadFile(Paths.ConfigFilePath), "old config\n");
}

TEST_F(WriteConfigurationTest, DisplayOnlyShowsMaskedLinesAndStillWritesTheAccount) {
  WriteFile(Paths.ConfigFilePath, "old config\n", 0600);
  // A single blank is not empty, so it counts as a user name and the account file is written.
  Answers.UpdateUser = " ";
  Answers.UpdatePassword = "u";
  Write(true);

  std::string expectedScreen =
      ExpectedFile({"interface eth0 address pppoe", "interface eth1 address 192.168.1.1/24",
                    "pppoe user isp ********"}) +
      "\n";
  // The extra line end is the blank line that follows the shown configuration.
  EXPECT_EQ(Console.Screen, expectedScreen);
  EXPECT_EQ(Console.Screen.find("ppp secret"), std::string::npos);
  EXPECT_EQ(ReadFile(Paths.ConfigFilePath), "old config\n");
  EXPECT_EQ(ReadFile(Paths.UpdateAccountFilePath), "UPDATE_USER= \nUPDATE_PASS=u\n");
}

TEST_F(WriteConfigurationTest, DisplayOnlyWithoutConfigFileCreatesNone) {
  Write(true);
  EXPECT_EQ(Entries(PathOf("mnt/quarra")), std::set<std::string>{});
}

TEST_F(WriteConfigurationTest, UnwritableConfigStopsWithStatusOne) {
  // A folder at the target path makes the replacement fail whatever rights the test runs with.
  ASSERT_EQ(mkdir(Paths.ConfigFilePath.c_str(), 0755), 0);
  WriteFile(Paths.UpdateAccountFilePath, "kept\n", 0600);
  Answers.UpdateUser = "subscriber";
  Answers.UpdatePassword = "upd";
  try {
    Write(false);
    FAIL() << "no exit";
  } catch (const TFatalExit& exit) {
    EXPECT_EQ(exit.Status, 1);
  }
  EXPECT_EQ(Console.Screen,
            "\nFIRSTRUN: Unable to open " + Paths.ConfigFilePath + " for write access.\n");
  // The configuration comes first, so its failure must leave the old account file as it was.
  EXPECT_EQ(ReadFile(Paths.UpdateAccountFilePath), "kept\n");
  EXPECT_EQ(Entries(PathOf("mnt/quarra")), (std::set<std::string>{"config", "reginfo"}));
  // The password is wiped on the way out through the exception too.
  EXPECT_TRUE(Answers.UpdatePassword.empty());
}

class UnwritableAccountTest : public WriteConfigurationTest,
                              public testing::WithParamInterface<bool> {};

TEST_P(UnwritableAccountTest, StopsWithStatusOneAfterTheConfiguration) {
  const bool displayOnly = GetParam();
  ASSERT_EQ(mkdir(Paths.UpdateAccountFilePath.c_str(), 0755), 0);
  Answers.UpdateUser = "subscriber";
  Answers.UpdatePassword = "upd";
  try {
    Write(displayOnly);
    FAIL() << "no exit";
  } catch (const TFatalExit& exit) {
    EXPECT_EQ(exit.Status, 1);
  }
  const std::string message =
      "\nFIRSTRUN: Unable to open " + Paths.UpdateAccountFilePath + " for write access.\n";
  // Guards the subtraction below: with a shorter screen the unsigned difference would wrap and
  // substr would throw.
  ASSERT_GE(Console.Screen.size(), message.size());
  EXPECT_EQ(Console.Screen.substr(Console.Screen.size() - message.size()), message);
  // With display on, the screen holds the configuration before the message and reginfo is just the
  // folder made above. With it off, the configuration has already been written and stays.
  if (displayOnly) {
    EXPECT_EQ(Entries(PathOf("mnt/quarra")), std::set<std::string>{"reginfo"});
  } else {
    EXPECT_EQ(Console.Screen, message);
    EXPECT_EQ(ReadFile(Paths.ConfigFilePath),
              ExpectedFile({"interface eth0 address pppoe", "interface eth1 address 192.168.1.1/24",
                            "pppoe user isp ppp secret"}));
    EXPECT_EQ(Entries(PathOf("mnt/quarra")), (std::set<std::string>{"config", "reginfo"}));
  }
}

INSTANTIATE_TEST_SUITE_P(DisplayOnly, UnwritableAccountTest, testing::Bool());

TEST_F(WriteConfigurationTest, EqualPasswordsGiveOneHashPerRunOnBothLines) {
  Write(false);
  const std::string first = ReadFile(Paths.ConfigFilePath);
  const std::string hash = Answers.AdminPassword;
  EXPECT_NE(
      first.find("password admin " + hash + " encrypted\npassword debug " + hash + " encrypted\n"),
      std::string::npos);
  // Fresh answers are needed because Answers now carries the hash and its flag, and a second Write
  // would reuse them. The same clear password must then give another hash, since the salt is new.
  Answers = SampleWithCards();
  Write(false);
  EXPECT_NE(Answers.AdminPassword, hash);
}

}  // namespace
