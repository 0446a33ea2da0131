/*
 * Checks that TProcFile, which keeps its descriptor and buffer between reads, still never shows
 * stale text. Staged files are rewritten, replaced, removed or moved to another root between two
 * reads of the same object. The last test reads a real kernel file.
 */
#include "stats/proc_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "util/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class ProcFileTest : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(Staged_.Path() / "proc"); }
  void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  TStagedRoot Staged_{"proc_file_test"};
  const fs::path Stat_ = Staged_.Path() / "proc/stat";
};

// The tests stage a file and then rewrite it in place or rename another over it: the next read
// shows it at once, through the kept descriptor or a new one.
TEST_F(ProcFileTest, EveryReadShowsTheFileAsItIsThen) {
  TProcFile file("/proc/stat");
  Write(Stat_, "cpu 1 2 3 4\n");
  EXPECT_EQ(file.Read(), "cpu 1 2 3 4\n");
  // Rewriting in place keeps the inode, so this read goes through the descriptor already open.
  Write(Stat_, "cpu 5 6 7 8 9\n");
  EXPECT_EQ(file.Read(), "cpu 5 6 7 8 9\n");
  Write(Staged_.Path() / "proc/stat.new", "cpu 10 11 12 13\n");
  // The rename puts another inode at the path, which makes Read open it anew.
  fs::rename(Staged_.Path() / "proc/stat.new", Stat_);
  EXPECT_EQ(file.Read(), "cpu 10 11 12 13\n");
  // Larger than the first buffer of 8192 bytes, which doubles five times to 262144 to hold it.
  const std::string big(200000, 'x');
  Write(Stat_, big);
  EXPECT_EQ(file.Read(), big);
  Write(Stat_, "");
  EXPECT_EQ(file.Read(), "");
}

TEST_F(ProcFileTest, KeepsItsBufferFromReadToRead) {
  TProcFile file("/proc/stat");
  Write(Stat_, "cpu 1 2 3 4\n");
  // Only the address is kept for comparison; the view's text is valid just until the next Read.
  const char* first = file.Read().data();
  Write(Stat_, "cpu 1 2 3 4 5 6 7 8\n");
  EXPECT_EQ(file.Read().data(), first);
  Write(Staged_.Path() / "proc/stat.new", "cpu 9 9 9 9\n");
  fs::rename(Staged_.Path() / "proc/stat.new", Stat_);
  EXPECT_EQ(file.Read().data(), first);
}

TEST_F(ProcFileTest, AMissingFileIsAnErrorNamingItUntilItIsBack) {
  TProcFile file("/proc/stat");
  Write(Stat_, "cpu 1 2 3 4\n");
  EXPECT_EQ(file.Read(), "cpu 1 2 3 4\n");
  // The open descriptor could still deliver the old text; the stat() of the path is what turns the
  // removal into an error.
  fs::remove(Stat_);
  try {
    file.Read();
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot read " + Stat_.string() + ": No such file or directory");
  }
  Write(Stat_, "cpu 4 3 2 1\n");
  EXPECT_EQ(file.Read(), "cpu 4 3 2 1\n");
}

TEST_F(ProcFileTest, FollowsAnotherRoot) {
  TProcFile file("/proc/stat");
  Write(Stat_, "cpu 1 2 3 4\n");
  EXPECT_EQ(file.Read(), "cpu 1 2 3 4\n");
  TStagedRoot other("proc_file_test");
  fs::create_directories(other.Path() / "proc");
  Write(other.Path() / "proc/stat", "cpu 8 8 8 8\n");
  EXPECT_EQ(file.Read(), "cpu 8 8 8 8\n");
}

TEST(ProcFile, ReadsTheKernelsFilesWholeAgainAndAgain) {
  TProcFile file("/proc/self/stat");
  for (int i = 0; i < 3; ++i) {
    std::string_view text = file.Read();
    // With position 0, rfind tests whether the text starts with the process id.
    EXPECT_EQ(text.rfind(std::to_string(getpid()) + " (", 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n');
  }
}

}  // namespace
