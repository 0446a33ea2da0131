/*
 * Stages an image_version file in a temporary root for each case and compares the version text the
 * screen would show, from plain lines to files that are missing, endless or unreadable.
 */
#include "screens/firmware_version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "util/temp_dir.h"

namespace {

struct TVersionCase {
  const char* What;
  std::optional<std::string> Content;  // nothing: no file at all
  std::string Shown;
  bool Directory = false;        // a file that opens but cannot be read
  const char* LinkTo = nullptr;  // the file is a symbolic link to this
};

class FirmwareVersionTest : public testing::TestWithParam<TVersionCase> {
 protected:
  void SetUp() override { std::filesystem::create_directories(Root_ / "etc/quarra"); }

  TStagedRoot Staged_{"firmware_version_test"};
  // Refers into Staged_, so it must be declared after it.
  const std::filesystem::path& Root_ = Staged_.Path();
};

TEST_P(FirmwareVersionTest, FirstLineAfterTheFixedPrefix) {
  // A directory can be opened for reading but the read fails, even for root, whom file permissions
  // would not stop.
  if (GetParam().Directory) std::filesystem::create_directory(Root_ / "etc/quarra/image_version");
  if (GetParam().LinkTo) {
    std::filesystem::create_symlink(GetParam().LinkTo, Root_ / "etc/quarra/image_version");
  }
  // The link and directory cases carry no content; otherwise this would write through the link or
  // fail on the directory.
  if (GetParam().Content) {
    std::ofstream(Root_ / "etc/quarra/image_version", std::ios::binary) << *GetParam().Content;
  }
  EXPECT_EQ(ReadFirmwareVersion(), GetParam().Shown) << GetParam().What;
}

// The cut falls at 35 characters: 34 sevens and the '8' stay, the '9' goes. A carriage return in
// 36th place is still read, and dropped, so 35 fives come out whole. /dev/zero has no line feed
// and gives 35 zero bytes.
INSTANTIATE_TEST_SUITE_P(
    Files, FirmwareVersionTest,
    testing::Values(TVersionCase{"one line", "123\n", "2.00.123"},
                    TVersionCase{"no line feed", "123", "2.00.123"},
                    TVersionCase{"empty", "", "2.00."},
                    TVersionCase{"several lines", "77 beta\nsecond\nthird\n", "2.00.77 beta"},
                    TVersionCase{"used unchanged", "  x \t\n", "2.00.  x \t"},
                    TVersionCase{"one carriage return dropped", "417\r\r\n", "2.00.417\r"},
                    TVersionCase{"carriage return without a line feed", "417\r", "2.00.417"},
                    TVersionCase{"cut to the 35 cells row 2 has left",
                                 std::string(34, '7') + "89" + std::string(20000, 'x') + "\n",
                                 "2.00." + std::string(34, '7') + "8"},
                    TVersionCase{"carriage return after 35 characters",
                                 std::string(35, '5') + "\r\n", "2.00." + std::string(35, '5')},
                    TVersionCase{"endless file", std::nullopt, "2.00." + std::string(35, '\0'),
                                 false, "/dev/zero"},
                    TVersionCase{"missing", std::nullopt, "*Error*"},
                    TVersionCase{"unreadable", std::nullopt, "*Error*", true}));

}  // namespace
