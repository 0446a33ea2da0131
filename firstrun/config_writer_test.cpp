/*
 * Checks the two line builders by comparing whole lists of lines, and the file writing against
 * real files in a scratch folder. The file tests look at content, mode and the folder's full
 * listing, so a temporary left behind makes them fail. Failures are provoked through the file
 * system or a size limit, with tkUnnamedFirst and with tkNamedOnly. The last group drives
 * WriteConfiguration with a scripted console whose screen text is read back, and relies on the
 * call changing the answers: the administrator password becomes its hash.
 */
#include "config_writer.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <tuple>

#include "password_hash.h"
#include "testing/scripted_console.h"
#include "util/temp_dir.h"

namespace {

// Has the outline of an MD5 crypt string but need not match a password, because the builder copies
// the hash into its lines as it stands.
const std::string Hash = "$1$abcdefgh$0123456789ABCDEFGHIJKL";

// Does not set the update account, so a test that wants the account file fills in UpdateUser
// itself. The values appear again as literals in Head and Tail and have to be changed together
// with them.
SetupAnswers SampleAnswers() {
  SetupAnswers answers;
  answers.HostName = "fw1";
  answers.DomainName = "example.org";
  answers.NameServer = "10.0.0.53";
  answers.AdminPassword = "secret1";
  answers.AdminAddress = "192.168.1.0/24";
  answers.TimeZone = "pst";
  answers.TimeServer = "time.example.org";
  return answers;
}

// The ten lines before the card lines. The hash is a parameter because WriteConfiguration makes a
// new one on each run, while the builder tests pass a fixed one.
std::vector<std::string> Head(const std::string& hash) {
  return {
      "# Brackwall Firewall Configuration File",
      "config version 2.00",
      "hostname fw1",
      "hardware autodetect",
      "domain-name example.org",
      "name-server 10.0.0.53",
      "clock timezone pst",
      "clock server time.example.org",
      "password admin " + hash + " encrypted",
      "password debug " + hash + " encrypted",
  };
}

const std::vector<std::string> Tail = {
    "fixup ftp",         "fixup irc",          "fixup h323",         "fixup mms",
    "ssh server enable", "ssh 192.168.1.0/24", "http server enable", "http 192.168.1.0/24",
};

// Puts a case's own lines between the fixed ones, so a case states only what differs. An empty
// middle gives 10 + 8 = 18 lines.
std::vector<std::string> Expected(const std::string& hash, const std::vector<std::string>& middle) {
  std::vector<std::string> lines = Head(hash);
  lines.insert(lines.end(), middle.begin(), middle.end());
  lines.insert(lines.end(), Tail.begin(), Tail.end());
  return lines;
}

struct TBuildCase {
  // Becomes part of the test's name, so GoogleTest needs it to be unique and made of letters,
  // digits or underscores.
  std::string Name;
  size_t Cards;
  InterfaceAnswers Answers;
  AssignmentMode Mode;
  bool Mask;
  std::vector<std::string> Middle;  // the lines between "password debug" and "fixup ftp"
};

class BuildConfigLinesTest : public testing::TestWithParam<TBuildCase> {};

TEST_P(BuildConfigLinesTest, Lines) {
  const TBuildCase& c = GetParam();
  // The builder only counts the cards, so one driver name can stand for all of them.
  const DetectedNics nics(c.Cards, "e1000");
  EXPECT_EQ(BuildConfigLines(SampleAnswers(), Hash, nics, c.Answers, c.Mode, c.Mask),
            Expected(Hash, c.Middle));
}

// An empty middle is expected when there is no card, when every card's answer is empty, and when
// there are fewer answers than cards: with two answers for three cards, even the two given are
// dropped. The two masked PPPoE cases use a long and a one-letter password and expect the same
// eight asterisks.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildConfigLinesTest,
    testing::Values(
        TBuildCase{"NoCard", 0, {}, amStatic, false, {}},
        TBuildCase{"ThreeCardsWithGapAndGateway",
                   3,
                   {"192.168.1.1/24", "", "10.0.0.1/255.0.0.0", "192.168.1.254"},
                   amStatic,
                   false,
                   {"interface eth0 address 192.168.1.1/24",
                    "interface eth2 address 10.0.0.1/255.0.0.0", "route 0.0.0.0/0 192.168.1.254"}},
        TBuildCase{"GatewayWithMask",
                   1,
                   {"10.0.0.1/8", "10.0.0.254/8"},
                   amStatic,
                   false,
                   {"interface eth0 address 10.0.0.1/8", "route 0.0.0.0/0 10.0.0.254/8"}},
        TBuildCase{"EmptyGateway",
                   2,
                   {"10.0.0.1", "10.1.0.1/16"},
                   amStatic,
                   false,
                   {"interface eth0 address 10.0.0.1", "interface eth1 address 10.1.0.1/16"}},
        TBuildCase{"AllInactive", 2, {"", ""}, amStatic, false, {}},
        TBuildCase{"Dhcp", 1, {"dhcp"}, amDhcp, false, {"interface eth0 address dhcp"}},
        TBuildCase{"DhcpWithExtraEntry",
                   2,
                   {"dhcp", "10.0.0.1", "10.0.0.254"},
                   amDhcp,
                   false,
                   {"interface eth0 address dhcp", "interface eth1 address 10.0.0.1"}},
        TBuildCase{"Pppoe",
                   2,
                   {"pppoe", "192.168.1.1/24", "isp user", "pass word"},
                   amPppoe,
                   false,
                   {"interface eth0 address pppoe", "interface eth1 address 192.168.1.1/24",
                    "pppoe user isp user pass word"}},
        TBuildCase{"PppoeMasked",
                   1,
                   {"pppoe", "isp", "a-long-password-of-many-letters"},
                   amPppoe,
                   true,
                   {"interface eth0 address pppoe", "pppoe user isp ********"}},
        TBuildCase{"PppoeMaskedShortPassword",
                   1,
                   {"pppoe", "isp", "x"},
                   amPppoe,
                   true,
                   {"interface eth0 address pppoe", "pppoe user isp ********"}},
        TBuildCase{"MaskLeavesGatewayAlone",
                   1,
                   {"10.0.0.1", "10.0.0.254"},
                   amStatic,
                   true,
                   {"interface eth0 address 10.0.0.1", "route 0.0.0.0/0 10.0.0.254"}},
        TBuildCase{"FewerAnswersThanCards", 3, {"10.0.0.1", "10.0.1.1"}, amStatic, false, {}},
        TBuildCase{"FewerAnswersThanCardsPppoe", 2, {"pppoe"}, amPppoe, false, {}},
        TBuildCase{"PppoeWithoutAPair", 0, {"lonely"}, amPppoe, false, {}},
        TBuildCase{"PppoeOneEntryPastCards",
                   1,
                   {"pppoe", "isp"},
                   amPppoe,
                   false,
                   {"interface eth0 address pppoe", "pppoe user pppoe isp"}}),
    [](const testing::TestParamInfo<TBuildCase>& info) { return info.param.Name; });

TEST(BuildConfigLinesTest, NoCardGivesEighteenLines) {
  const std::vector<std::string> lines =
      BuildConfigLines(SampleAnswers(), Hash, DetectedNics{}, InterfaceAnswers{}, amStatic);
  // An assertion and not an expectation, because the indexes below would run past a shorter list.
  // With ten general lines in front, index 10 is the first service line.
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[3], "hardware autodetect");
  EXPECT_EQ(lines[10], "fixup ftp");
}

// The spaces around the user and the equals sign inside the password must come out unchanged: each
// line is the key followed by the value, with no trimming or quoting.
TEST(BuildUpdateAccountLinesTest, TwoLinesAsTyped) {
  SetupAnswers answers;
  answers.UpdateUser = " user ";
  answers.UpdatePassword = "p=w d";
  EXPECT_EQ(BuildUpdateAccountLines(answers),
            (std::vector<std::string>{"UPDATE_USER= user ", "UPDATE_PASS=p=w d"}));
}

class FileTest : public testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return Scratch.PathOf(name); }

  // Hidden names are listed too, which matters because the temporaries start with a dot.
  std::set<std::string> Entries(const std::string& folder) const {
    std::set<std::string> names;
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened looks the same as an empty one.
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(dir);
    return names;
  }

  // Must stay above Folder: members are initialised in the order of their declaration, and Folder
  // reads the path from here.
  TTempDir Scratch{"config_writer"};
  const std::string Folder = Scratch.Path().string();
};

// A missing file also gives an empty string, so a test that expects no content needs a second
// check, such as ModeOf, to show that the file exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The mode is set by chmod afterwards because the umask would cut a mode given at creation. The
// stream is a temporary that closes at the end of its statement, so the content is written out
// before chmod. A failed assertion leaves only this helper; the calling test goes on.
void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
  std::ofstream(path, std::ios::binary) << content;
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Keeps the permission bits and the set-ID and sticky bits and drops the file type. A failed stat
// gives 0, which no test here expects as a mode.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Sets the process's umask for one scope. The destructor puts the old one back even when an
// assertion leaves the test early, so later tests do not inherit it.
class TUmask {
 public:
  explicit TUmask(mode_t mask) : Old_(umask(mask)) {}
  ~TUmask() { umask(Old_); }

 private:
  mode_t Old_;
};

class ReplaceFileUnderUmaskTest
    : public FileTest,
      public testing::WithParamInterface<std::tuple<mode_t, TTemporaryKind>> {};

TEST_P(ReplaceFileUnderUmaskTest, ContentAndOwnerOnlyMode) {
  const TUmask mask(std::get<0>(GetParam()));
  const std::string path = PathOf("config");
  // The empty line and the trailing space must survive, and each line gets one line end, the last
  // one included.
  ReplaceFileAtomically(path, {"first line", "", "third  line "}, std::get<1>(GetParam()));
  EXPECT_EQ(ReadFile(path), "first line\n\nthird  line \n");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(Entries(Folder), std::set<std::string>{"config"});
}

// The mode must come out as 0600 under each mask: 0 would let a wider creation mode through, 0277
// takes the owner's write bit and 0777 takes all of the owner's bits.
INSTANTIATE_TEST_SUITE_P(Umasks, ReplaceFileUnderUmaskTest,
                         testing::Combine(testing::Values(0, 022, 0277, 0777),
                                          testing::Values(tkUnnamedFirst, tkNamedOnly)));

// A writer killed (or a power cut) between naming its temporary and the rename leaves it behind;
// the update account's holds the password in clear. The next write must clear it, and what it
// finds at the temporary's name must not redirect the write.
class LeftoverTemporaryTest : public FileTest {
 protected:
  // Plants the plain temporary name and names with digits behind it, which the tests expect to be
  // gone after a write or a clean-up.
  void PlantLeftovers() {
    WriteFile(PathOf(".config.tmp"), "stale\n", 0600);
    WriteFile(PathOf(".config.tmp1804289383"), "stale\n", 0600);
    WriteFile(PathOf(".reginfo.tmp7"), "UPDATE_PASS=stale\n", 0600);
    WriteFile(PathOf("outside"), "not ours\n", 0644);
    // A write that followed this link would land in "outside", whose content the tests read back.
    ASSERT_EQ(symlink(PathOf("outside").c_str(), PathOf(".reginfo.tmp").c_str()), 0);
    // Names that only look alike are someone else's.
    for (const char* name : {".config.tmpx", ".config.tmp1a", "config.tmp1"}) {
      WriteFile(PathOf(name), "kept\n", 0644);
    }
  }
  // The names that must still be there afterwards. "outside" is among them because removing the
  // link must not remove its target.
  const std::set<std::string> Unrelated = {".config.tmpx", ".config.tmp1a", "config.tmp1",
                                           "outside"};
};

class LeftoverTemporaryKindTest : public LeftoverTemporaryTest,
                                  public testing::WithParamInterface<TTemporaryKind> {};

TEST_P(LeftoverTemporaryKindTest, WritingRemovesTheLeftoversOfItsOwnFile) {
  PlantLeftovers();
  // The leftovers belong to two different files, so both are written before the folder is
  // compared.
  ReplaceFileAtomically(PathOf("config"), {"new"}, GetParam());
  ReplaceFileAtomically(PathOf("reginfo"), {"account"}, GetParam());
  std::set<std::string> expected = Unrelated;
  expected.insert({"config", "reginfo"});
  EXPECT_EQ(Entries(Folder), expected);
  EXPECT_EQ(ReadFile(PathOf("config")), "new\n");
  EXPECT_EQ(ReadFile(PathOf("reginfo")), "account\n");
  EXPECT_EQ(ModeOf(PathOf("reginfo")), 0600u);
  EXPECT_EQ(ReadFile(PathOf("outside")), "not ours\n");
  EXPECT_EQ(ReadFile(PathOf("config.tmp1")), "kept\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, LeftoverTemporaryKindTest,
                         testing::Values(tkUnnamedFirst, tkNamedOnly));

// Clean-up alone must keep an existing "config" with its content and must not create the absent
// "reginfo".
TEST_F(LeftoverTemporaryTest, RemovedWithoutWriting) {
  PlantLeftovers();
  WriteFile(PathOf("config"), "old\n", 0600);
  RemoveLeftoverTemporaries(PathOf("config"));
  RemoveLeftoverTemporaries(PathOf("reginfo"));
  std::set<std::string> expected = Unrelated;
  expected.insert("config");
  EXPECT_EQ(Entries(Folder), expected);
  EXPECT_EQ(ReadFile(PathOf("config")), "old\n");
  EXPECT_EQ(ReadFile(PathOf("outside")), "not ours\n");
  // A folder that does not exist must not lead to an exception, which GoogleTest would report as a
  // failure.
  RemoveLeftoverTemporaries(PathOf("missing/config"));
}

// The temporary has to lie in the file's own folder, since a rename cannot cross file systems. A
// bare name gives a bare name, with no folder added.
TEST(TemporaryPathOfTest, FixedNameBesideTheFile) {
  EXPECT_EQ(TemporaryPathOf("/mnt/quarra/config"), "/mnt/quarra/.config.tmp");
  EXPECT_EQ(TemporaryPathOf("reginfo"), ".reginfo.tmp");
}

TEST_F(FileTest, ReplacesALongerFileWithWiderRights) {
  const std::string path = PathOf("config");
  // The old 5001 bytes are far longer than the new four, so a write over them in place would leave
  // a tail behind. The wider mode must not carry over either.
  WriteFile(path, std::string(5000, 'o') + "\n", 0644);
  ReplaceFileAtomically(path, {"new"});
  EXPECT_EQ(ReadFile(path), "new\n");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(Entries(Folder), std::set<std::string>{"config"});
}

TEST_F(FileTest, NoLinesGiveAnEmptyFile) {
  const std::string path = PathOf("empty");
  ReplaceFileAtomically(path, {});
  EXPECT_EQ(ReadFile(path), "");
  // Also shows that the file exists, which the empty content alone does not.
  EXPECT_EQ(ModeOf(path), 0600u);
}

// Permission bits do not stop root, so each failure here is one the file system itself raises.
enum TFailure { fMissingFolder, fFolderIsAFile, fTargetIsAFolder, fFileTooLarge };

class ReplaceFileFailureTest
    : public FileTest,
      public testing::WithParamInterface<std::tuple<TFailure, TTemporaryKind>> {};

TEST_P(ReplaceFileFailureTest, OldStateStaysAndNoTemporaryIsLeft) {
  const TFailure failure = std::get<0>(GetParam());
  const TTemporaryKind kind = std::get<1>(GetParam());
  std::string path;
  std::string oldContent;
  switch (failure) {
    case fMissingFolder:
      path = PathOf("missing/config");
      break;
    case fFolderIsAFile:
      WriteFile(PathOf("plain"), "plain file\n", 0644);
      path = PathOf("plain/config");
      break;
    // A rename cannot put a plain file in the place of a folder, so this failure can come late,
    // when the temporary already has its content.
    case fTargetIsAFolder:
      path = PathOf("config");
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
      WriteFile(path + "/inside", "kept\n", 0644);
      break;
    case fFileTooLarge:
      path = PathOf("config");
      oldContent = "old line\n";
      // The mode differs from the 0600 that a replaced file gets, so the check at the end can tell
      // that the old file is still in place.
      WriteFile(path, oldContent, 0640);
      break;
  }
  // Taken after the set-up, so that the files planted above count as the old state.
  const std::set<std::string> before = Entries(Folder);
  // With their line ends these are 100 * 61 = 6100 bytes, well above the limit of 1000 set below.
  const std::vector<std::string> lines(100, std::string(60, 'n'));

  bool thrown = false;
  if (failure == fFileTooLarge) {
    // The kernel lets the first write through in part and refuses the rest, so this also
    // drives the loop past a short write.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered; the hard one stays, so a process without privileges can
    // raise it again.
    small.rlim_cur = 1000;
    // By default this signal would end the test program. When it is ignored, the write that goes
    // past the limit fails with an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    try {
      ReplaceFileAtomically(path, lines, kind);
    } catch (const TWriteError&) {
      thrown = true;
    }
    // Put back before the checks below, because the limit holds for every file the process writes,
    // a test report included.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
  } else {
    try {
      ReplaceFileAtomically(path, lines, kind);
    } catch (const TWriteError&) {
      thrown = true;
    }
  }

  EXPECT_TRUE(thrown);
  EXPECT_EQ(Entries(Folder), before);
  // The listing of Folder does not go into subfolders, so the content of the target folder is
  // compared separately.
  if (failure == fTargetIsAFolder) {
    EXPECT_EQ(Entries(path), std::set<std::string>{"inside"});
  }
  if (failure == fFileTooLarge) {
    EXPECT_EQ(ReadFile(path), oldContent);
    EXPECT_EQ(ModeOf(path), 0640u);
  }
}

INSTANTIATE_TEST_SUITE_P(Failures, ReplaceFileFailureTest,
                         testing::Combine(testing::Values(fMissingFolder, fFolderIsAFile,
                                                          fTargetIsAFolder, fFileTooLarge),
                                          testing::Values(tkUnnamedFirst, tkNamedOnly)));

TEST_F(FileTest, FailureMessageNamesTheStepAndTheReason) {
  try {
    ReplaceFileAtomically(PathOf("missing/config"), {"x"});
    FAIL() << "no error";
  } catch (const TWriteError& error) {
    // Looks for the system's own text for a missing folder, so the cause has to reach the message.
    EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos)
        << error.what();
  }
}

class WriteConfigurationTest : public FileTest {
 protected:
  // The folder is made first because both files are written into it and a missing folder makes a
  // write fail.
  void SetUp() override {
    Scratch.MakeFolders("mnt/quarra");
    Paths = MakePaths(Folder);
    Answers = SampleAnswers();
  }

  void Write(bool displayOnly) {
    WriteConfiguration(Console, Answers, Nics, Interfaces, Mode, displayOnly, Paths);
  }

  // The file's lines with the hash taken from the answers, which now hold it.
  std::string ExpectedFile(const std::vector<std::string>& middle) const {
    std::string text;
    // Call this only after Write: before it, AdminPassword is still the typed password and the two
    // password lines would not match.
    for (const std::string& line : Expected(Answers.AdminPassword, middle)) text += line + "\n";
    return text;
  }

  TPaths Paths;
  SetupAnswers Answers;
  ScriptedConsole Console;
  DetectedNics Nics{"e1000", "8139too"};
  InterfaceAnswers Interfaces{"pppoe", "192.168.1.1/24", "isp", "ppp secret"};
  AssignmentMode Mode = amPppoe;
};

TEST_F(WriteConfigurationTest, WritesBothFilesWithTheHash) {
  Answers.UpdateUser = "subscriber";
  Answers.UpdatePassword = "upd pass";
  Write(false);

  EXPECT_TRUE(IsSaltedMd5Crypt(Answers.AdminPassword)) << Answers.AdminPassword;
  EXPECT_EQ(ReadFile(Paths.ConfigFilePath),
            ExpectedFile({"interface eth0 address pppoe", "interface eth1 address 192.168.1.1/24",
                          "pppoe user isp ppp secret"}));
  EXPECT_EQ(ModeOf(Paths.ConfigFilePath), 0600u);
  EXPECT_EQ(ReadFile(Paths.UpdateAccountFilePath),
            "UPDATE_USER=subscriber\nUPDATE_PASS=upd pass\n");
  EXPECT_EQ(ModeOf(Paths.UpdateAccountFilePath), 0600u);
  // A real write shows nothing on the console when it succeeds.
  EXPECT_EQ(Console.Screen, "");
  // The typed update password must not stay in memory with the answers once it has been written.
  EXPECT_TRUE(Answers.UpdatePassword.empty());
  EXPECT_EQ(Entries(PathOf("mnt/quarra")), (std::set<std::string>{"config", "reginfo"}));
}

TEST_F(WriteConfigurationTest, EmptyUpdateUserLeavesTheAccountFileAlone) {
  // The mode is part of the check: a rewrite with the same content would still turn 0644 into
  // 0600.
  WriteFile(Paths.UpdateAccountFilePath, "UPDATE_USER=old\nUPDATE_PASS=old\n", 0644);
  WriteFile(Paths.ConfigFilePath, "old config\n", 0600);
  Write(false);
  EXPECT_EQ(ReadFile(Paths.UpdateAccountFilePath), "UPDATE_USER=old\nUPDATE_PASS=old\n");
  EXPECT_EQ(ModeOf(Paths.UpdateAccountFilePath), 0644u);
  EXPECT_NE(ReadFile(Paths.ConfigFilePath), "old config\n");
}

TEST_F(WriteConfigurationTest, DisplayOnlyShowsMaskedLinesAndStillWritesTheAccount) {
  WriteFile(Paths.ConfigFilePath, "old config\n", 0600);
  // A single space is not empty, so it counts as a user and the account file is written.
  Answers.UpdateUser = " ";
  Answers.UpdatePassword = "u";
  Write(true);

  // The screen shows the file's lines, hash included, followed by one empty line; only the PPPoE
  // password differs.
  std::string expectedScreen =
      ExpectedFile({"interface eth0 address pppoe", "interface eth1 address 192.168.1.1/24",
                    "pppoe user isp ********"}) +
      "\n";
  EXPECT_EQ(Console.Screen, expectedScreen);
  EXPECT_EQ(Console.Screen.find("ppp secret"), std::string::npos);
  // Display mode holds back the configuration file only; the account file next to it is still
  // written.
  EXPECT_EQ(ReadFile(Paths.ConfigFilePath), "old config\n");
  EXPECT_EQ(ReadFile(Paths.UpdateAccountFilePath), "UPDATE_USER= \nUPDATE_PASS=u\n");
}

TEST_F(WriteConfigurationTest, DisplayOnlyWithoutConfigFileCreatesNone) {
  // The sample answers set no update user, so neither of the two files may appear.
  Write(true);
  EXPECT_EQ(Entries(PathOf("mnt/quarra")), std::set<std::string>{});
}

TEST_F(WriteConfigurationTest, UnwritableConfigStopsWithStatusOne) {
  // A folder at the file's path makes the write fail for root as well, which permission bits would
  // not.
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
  // The configuration comes first, so its failure must end the run before the account file is
  // touched.
  EXPECT_EQ(ReadFile(Paths.UpdateAccountFilePath), "kept\n");
  EXPECT_EQ(Entries(PathOf("mnt/quarra")), (std::set<std::string>{"config", "reginfo"}));
  // The password is cleared on the failure path too.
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
  // Guards the subtraction below, which would wrap around on a screen text shorter than the
  // message.
  ASSERT_GE(Console.Screen.size(), message.size());
  // In display mode the configuration lines stand before the message, so only the end of the
  // screen is compared.
  EXPECT_EQ(Console.Screen.substr(Console.Screen.size() - message.size()), message);
  if (displayOnly) {
    EXPECT_EQ(Entries(PathOf("mnt/quarra")), std::set<std::string>{"reginfo"});
  } else {
    EXPECT_EQ(Console.Screen, message);
    // The configuration was complete before the account failed, and it stays: the two files are
    // not undone together.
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
  // The first run replaced the password with its hash, so the typed one has to be restored. The
  // same password must then give another hash, as each run takes a new salt.
  Answers = SampleAnswers();
  Write(false);
  EXPECT_NE(Answers.AdminPassword, hash);
}

}  // namespace
