/*
 * Drives ReplaceFileAtomically, RemoveLeftoverTemporaries and TemporaryPathOf against real files
 * and compares content, mode bits and folder entries with what should be there afterwards.
 * Comparing the entries as a whole set also catches a stray temporary, not just a wrong target
 * file. Parameterized suites run the same body for tkUnnamedFirst and tkNamedOnly, since the two
 * make their temporary by different calls but must end in the same state. The umask, the file size
 * limit and the SIGXFSZ handler belong to the whole process, so tests that change them put them
 * back.
 */
#include "util/atomic_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "util/testing/file_checks.h"

namespace {

// Holds a umask for one scope. The mask is process-wide, so leaving it changed would alter the
// modes of files that later tests create.
class TUmask {
 public:
  // umask() returns the mask it replaces, so this one call both sets the new mask and saves the
  // old one.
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
  ReplaceFileAtomically(path, {"first line", "", "third  line "}, std::get<1>(GetParam()));
  // The empty string becomes a bare line feed, and the inner and trailing blanks come through
  // untouched.
  EXPECT_EQ(ReadFile(path), "first line\n\nthird  line \n");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(Entries(Folder), std::set<std::string>{"config"});
}

// 0277 and 0777 are the telling masks: a file opened with 0600 starts as 0400 under the first and
// as 0000 under the second, so only the fchmod() in FillTemporary brings it to 0600. Writing still
// works, as the descriptor was already opened for it.
INSTANTIATE_TEST_SUITE_P(Umasks, ReplaceFileUnderUmaskTest,
                         testing::Combine(testing::Values(0, 022, 0277, 0777),
                                          testing::Values(tkUnnamedFirst, tkNamedOnly)));

// A writer killed (or a power cut) between naming its temporary and the rename leaves it behind;
// the update account's holds the password in clear. The next write must clear it, and what it
// finds at the temporary's name must not redirect the write.
class LeftoverTemporaryTest : public FileTest {
 protected:
  // The fixed temporary name of reginfo is planted as a symbolic link to a file outside the pair,
  // so a write that followed it would show up in "outside".
  void PlantLeftovers() {
    WriteFile(PathOf(".config.tmp"), "stale\n", 0600);
    WriteFile(PathOf(".config.tmp1804289383"), "stale\n", 0600);
    WriteFile(PathOf(".reginfo.tmp7"), "UPDATE_PASS=stale\n", 0600);
    WriteFile(PathOf("outside"), "not ours\n", 0644);
    ASSERT_EQ(symlink(PathOf("outside").c_str(), PathOf(".reginfo.tmp").c_str()), 0);
    // Names that only look alike are someone else's.
    for (const char* name : {".config.tmpx", ".config.tmp1a", "config.tmp1"}) {
      WriteFile(PathOf(name), "kept\n", 0644);
    }
  }
  // These must survive the cleanup of both targets: after the fixed name, "x" and "1a" are not all
  // digits, and "config.tmp1" lacks the leading dot.
  const std::set<std::string> Unrelated = {".config.tmpx", ".config.tmp1a", "config.tmp1",
                                           "outside"};
};

class LeftoverTemporaryKindTest : public LeftoverTemporaryTest,
                                  public testing::WithParamInterface<TTemporaryKind> {};

TEST_P(LeftoverTemporaryKindTest, WritingRemovesTheLeftoversOfItsOwnFile) {
  PlantLeftovers();
  ReplaceFileAtomically(PathOf("config"), {"new"}, GetParam());
  ReplaceFileAtomically(PathOf("reginfo"), {"account"}, GetParam());
  std::set<std::string> expected = Unrelated;
  expected.insert({"config", "reginfo"});
  EXPECT_EQ(Entries(Folder), expected);
  EXPECT_EQ(ReadFile(PathOf("config")), "new\n");
  EXPECT_EQ(ReadFile(PathOf("reginfo")), "account\n");
  EXPECT_EQ(ModeOf(PathOf("reginfo")), 0600u);
  // unlink() removes the link itself and not what it points to, so the link's target keeps its
  // text.
  EXPECT_EQ(ReadFile(PathOf("outside")), "not ours\n");
  EXPECT_EQ(ReadFile(PathOf("config.tmp1")), "kept\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, LeftoverTemporaryKindTest,
                         testing::Values(tkUnnamedFirst, tkNamedOnly));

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
  // With no such folder, unlink() fails unheeded and opendir() gives null, so the call simply
  // returns; a throw here would fail the test.
  RemoveLeftoverTemporaries(PathOf("missing/config"));
}

TEST(TemporaryPathOfTest, FixedNameBesideTheFile) {
  EXPECT_EQ(TemporaryPathOf("/mnt/quarra/config"), "/mnt/quarra/.config.tmp");
  EXPECT_EQ(TemporaryPathOf("reginfo"), ".reginfo.tmp");
}

// Overwriting in place could leave the tail of the 5001 old bytes or the 0644 mode; the rename
// puts a different file at the path, with its own length and rights.
TEST_F(FileTest, ReplacesALongerFileWithWiderRights) {
  const std::string path = PathOf("config");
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
    // The first two cases fail when the folder is opened, before a temporary exists.
    case fMissingFolder:
      path = PathOf("missing/config");
      break;
    case fFolderIsAFile:
      WriteFile(PathOf("plain"), "plain file\n", 0644);
      path = PathOf("plain/config");
      break;
    // rename() refuses to put a plain file over a folder. By then the temporary is complete and
    // named, so this case relies on TTemporaryName to unlink it.
    case fTargetIsAFolder:
      path = PathOf("config");
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
      WriteFile(path + "/inside", "kept\n", 0644);
      break;
    case fFileTooLarge:
      path = PathOf("config");
      oldContent = "old line\n";
      WriteFile(path, oldContent, 0640);
      break;
  }
  const std::set<std::string> before = Entries(Folder);
  // 100 lines of 60 characters and a line feed make 6100 bytes, well past the 1000-byte limit set
  // below.
  const std::vector<std::string> lines(100, std::string(60, 'n'));

  bool thrown = false;
  if (failure == fFileTooLarge) {
    // The kernel lets the first write through in part and refuses the rest, so this also
    // drives the loop past a short write.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered; with the hard limit left alone, an unprivileged process may
    // raise it again.
    small.rlim_cur = 1000;
    // By default SIGXFSZ ends the process. While it is ignored, the write past the limit fails
    // with EFBIG instead, which becomes the TWriteError.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    try {
      ReplaceFileAtomically(path, lines, kind);
    } catch (const TWriteError&) {
      thrown = true;
    }
    // Restored before the expectations, so that the files they and later tests handle are not held
    // to 1000 bytes.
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
  if (failure == fTargetIsAFolder) {
    EXPECT_EQ(Entries(path), std::set<std::string>{"inside"});
  }
  // A replacement would have mode 0600, so 0640 shows that the original file is still there.
  if (failure == fFileTooLarge) {
    EXPECT_EQ(ReadFile(path), oldContent);
    EXPECT_EQ(ModeOf(path), 0640u);
  }
}

INSTANTIATE_TEST_SUITE_P(Failures, ReplaceFileFailureTest,
                         testing::Combine(testing::Values(fMissingFolder, fFolderIsAFile,
                                                          fTargetIsAFolder, fFileTooLarge),
                                          testing::Values(tkUnnamedFirst, tkNamedOnly)));

// The folder's open() fails with ENOENT, and the text looked for is the strerror() part that
// SystemReason puts after the colon.
TEST_F(FileTest, FailureMessageNamesTheStepAndTheReason) {
  try {
    ReplaceFileAtomically(PathOf("missing/config"), {"x"});
    FAIL() << "no error";
  } catch (const TWriteError& error) {
    EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos)
        << error.what();
  }
}

}  // namespace
