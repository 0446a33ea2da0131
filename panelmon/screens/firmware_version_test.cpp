#include "screens/firmware_version.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace {

struct TVersionCase {
  const char* What;
  std::optional<std::string> Content;  // nothing: no file at all
  std::string Shown;
  bool Directory = false;  // a file that opens but cannot be read
};

class FirmwareVersionTest : public testing::TestWithParam<TVersionCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/firmware_version_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Root_ = pattern;
    std::filesystem::create_directories(Root_ / "etc/quarra");
    setenv("PANELMON_ROOT", Root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("PANELMON_ROOT");
    std::filesystem::remove_all(Root_);
  }

  std::filesystem::path Root_;
};

TEST_P(FirmwareVersionTest, FirstLineAfterTheFixedPrefix) {
  if (GetParam().Directory) std::filesystem::create_directory(Root_ / "etc/quarra/image_version");
  if (GetParam().Content) {
    std::ofstream(Root_ / "etc/quarra/image_version", std::ios::binary) << *GetParam().Content;
  }
  EXPECT_EQ(ReadFirmwareVersion(), GetParam().Shown) << GetParam().What;
}

INSTANTIATE_TEST_SUITE_P(
    Files, FirmwareVersionTest,
    testing::Values(TVersionCase{"one line", "123\n", "2.00.123"},
                    TVersionCase{"no line feed", "123", "2.00.123"},
                    TVersionCase{"empty", "", "2.00."},
                    TVersionCase{"several lines", "77 beta\nsecond\nthird\n", "2.00.77 beta"},
                    TVersionCase{"used unchanged", "  x \r\n", "2.00.  x \r"},
                    TVersionCase{"a line past one read", std::string(300, '9') + "\nnext",
                                 "2.00." + std::string(300, '9')},
                    TVersionCase{"missing", std::nullopt, "*Error*"},
                    TVersionCase{"unreadable", std::nullopt, "*Error*", true}));

}  // namespace
