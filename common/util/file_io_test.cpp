#include "util/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "util/temp_dir.h"

namespace {

// A pipe holding text, its writing end closed: the reader sees the text, then the end of file.
class TFilledPipe {
 public:
  explicit TFilledPipe(const std::string& text) {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
    Read.Reset(ends[0]);
    TFileDescriptor write(ends[1]);
    if (!WriteAll(write.Get(), text.data(), text.size())) throw std::runtime_error("write failed");
  }
  TFileDescriptor Read;
};

TEST(ReadUpToTest, StopsWhenFullAtTheEndOrAfterTheStopByte) {
  std::array<char, 8> buffer{};
  TFilledPipe full("0123456789");
  EXPECT_EQ(ReadUpTo(full.Read.Get(), buffer.data(), buffer.size()), 8);
  EXPECT_EQ(std::string(buffer.data(), 8), "01234567");

  TFilledPipe shorter("abc");
  EXPECT_EQ(ReadUpTo(shorter.Read.Get(), buffer.data(), buffer.size()), 3);

  // A pipe whose writer stays: a read after the line would find nothing (and not block here).
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
  TFileDescriptor reader(ends[0]), writer(ends[1]);
  ASSERT_TRUE(WriteAll(writer.Get(), "ab\n", 3));
  EXPECT_EQ(ReadUpTo(reader.Get(), buffer.data(), buffer.size(), '\n'), 3);
  ASSERT_TRUE(WriteAll(writer.Get(), "ab\n", 3));
  EXPECT_EQ(ReadUpTo(reader.Get(), buffer.data(), buffer.size()), -1);
  EXPECT_EQ(errno, EAGAIN);

  EXPECT_EQ(ReadUpTo(-1, buffer.data(), buffer.size()), -1);
}

TEST(ReadWholeFileTest, ReadsEverythingOrNamesThePathAndTheReason) {
  TTempDir dir("file_io_test");
  const std::string big(200000, 'x');
  std::ofstream(dir.Path() / "big") << big;
  EXPECT_EQ(ReadWholeFile((dir.Path() / "big").string()), big);
  // A /proc file reports a size of 0 and still reads whole.
  EXPECT_EQ(ReadWholeFile("/proc/self/stat").rfind(std::to_string(getpid()) + " (", 0), 0u);

  const std::string missing = (dir.Path() / "missing").string();
  try {
    ReadWholeFile(missing);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot read " + missing + ": No such file or directory");
  }
  EXPECT_THROW(ReadWholeFile(dir.Path().string()), std::runtime_error);
}

TEST(TryReadWholeFileTest, ReplacesTheContentOrSaysWhyInErrno) {
  TTempDir dir("file_io_test");
  std::ofstream(dir.PathOf("small")) << "one\ntwo\n";
  std::string content = "left over";
  ASSERT_TRUE(TryReadWholeFile(dir.PathOf("small"), content));
  EXPECT_EQ(content, "one\ntwo\n");
  // An empty file is read as empty, not as what the string held.
  std::ofstream(dir.PathOf("empty")).close();
  ASSERT_TRUE(TryReadWholeFile(dir.PathOf("empty"), content));
  EXPECT_EQ(content, "");

  errno = 0;
  EXPECT_FALSE(TryReadWholeFile(dir.PathOf("missing"), content));
  EXPECT_EQ(errno, ENOENT);
  // A folder opens and fails at the read: the reason survives the close after it.
  errno = 0;
  EXPECT_FALSE(TryReadWholeFile(dir.Path().string(), content));
  EXPECT_EQ(errno, EISDIR);
}

TEST(TempDirTest, HoldsFoldersAndGoesWithEverythingInIt) {
  std::filesystem::path kept;
  {
    TTempDir dir("file_io_test");
    kept = dir.Path();
    dir.MakeFolders("a/b");
    std::ofstream(dir.PathOf("a/b/c")) << "x";
    EXPECT_EQ(dir.PathOf("a/b/c"), kept.string() + "/a/b/c");
    EXPECT_TRUE(std::filesystem::is_regular_file(kept / "a/b/c"));
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(FileDescriptorTest, ClosesOnceAndReportsAFailedClose) {
  TFileDescriptor file(open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.IsOpen());
  const int fd = file.Get();
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.Close());  // nothing held: nothing to close
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);

  TFileDescriptor stale(fd);  // already closed behind its back
  EXPECT_FALSE(stale.Close());
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
