#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>

#include "menu/menu.h"
#include "screens/screens.h"
#include "testing/scripted_panel.h"
#include "util/temp_dir.h"

namespace {

class UtilizationTest : public ScriptedPanelTest {
 protected:
  void SetUp() override {
    ScriptedPanelTest::SetUp();
    std::filesystem::create_directories(Staged_.Path() / "proc");
    std::ofstream(Staged_.Path() / "proc/stat") << "cpu  100 0 100 800\n";
    std::ofstream(Staged_.Path() / "proc/meminfo")
        << "MemTotal: 1000 kB\nMemFree: 10 kB\nMemAvailable: 250 kB\n";
  }
  TStagedRoot Staged_{"utilization_test"};
};

TEST_F(UtilizationTest, AnEscapeHeldThroughARefreshCutsBothRowsShortAndLeavesOneLevel) {
  TLCDMenu menu;
  menu.AddItem("Utilization", Utilization);
  menu.AddItem("Second", nullptr);
  std::deque<uint8_t> reads = {kEnter, kNone};  // the menu opens the screen
  // Ten polls until the first figures; Escape goes down as they are written: each row stops
  // after its first character, and the next poll leaves the screen.
  for (int i = 0; i < 10; ++i) reads.push_back(kNone);
  reads.insert(reads.end(), {kEscape, kEscape, kEscape});
  // The menu redraws with Escape still down, waits for its release, then takes Down and Escape.
  reads.insert(reads.end(), {kEscape, kEscape, kNone, kDown, kNone, kEscape, kNone});
  Buttons_->Script = reads;
  menu.Run();
  EXPECT_EQ(SeenAt(12),
            "C               |                |address=1 shift=0 display=on "
            "cursor=off blink=off");
  EXPECT_EQ(SeenAt(14),
            "C               |R               |address=41 shift=0 display=on "
            "cursor=off blink=off");
  EXPECT_EQ(SeenAt(16), std::string("Utilization     |Second          |") + kCursorRow1);
  EXPECT_EQ(menu.ItemIndex(), 1);
  EXPECT_EQ(ReadsLeft(), 0u);
}

}  // namespace
