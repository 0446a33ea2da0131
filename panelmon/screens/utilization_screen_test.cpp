#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "menu/menu.h"
#include "screens/screens.h"
#include "testing/scripted_display.h"
#include "util/temp_dir.h"

namespace {

class UtilizationTest : public ScriptedDisplayTest {
 protected:
  void SetUp() override {
    ScriptedDisplayTest::SetUp();
    std::filesystem::create_directories(Staged_.Path() / "proc");
    Stat("cpu  100 0 100 800");
    std::ofstream(Staged_.Path() / "proc/meminfo")
        << "MemTotal: 1000 kB\nMemFree: 10 kB\nMemAvailable: 250 kB\n";
    // The screen opened from a menu, as the main menu opens it.
    auto menu = std::make_unique<TLCDMenu>(Display);
    menu->AddItem("Utilization", Utilization);
    menu->AddItem("Second", nullptr);
    Start(std::move(menu));
    Press(btnEnter);
    Opened_ = ScriptedNowMs - kPollPeriodMs;
  }
  void Stat(const std::string& line) {
    std::ofstream(Staged_.Path() / "proc/stat.new") << line << "\ncpu0 1 2 3 4\n";
    std::filesystem::rename(Staged_.Path() / "proc/stat.new", Staged_.Path() / "proc/stat");
  }

  TStagedRoot Staged_{"utilization_test"};
  int64_t Opened_ = 0;
};

TEST_F(UtilizationTest, TheFirstFiguresComeASecondAfterPleaseWaitThenEveryTwoSeconds) {
  EXPECT_EQ(Shown(),
            "Please wait...  |                |address=14 shift=0 display=on cursor=off blink=off");
  Ticks(9);
  EXPECT_EQ(Shown().substr(0, 16), "Please wait...  ");
  Stat("cpu  110 0 110 880");  // busy 20 of 100 ticks since the baseline
  Tick();
  EXPECT_EQ(Shown(),
            "CPU:  20%       |RAM:  75% used  |address=56 shift=0 display=on cursor=off blink=off");
  Stat("cpu  150 0 150 880");  // all of the next 80 busy
  Ticks(19);
  EXPECT_EQ(Shown().substr(0, 16), "CPU:  20%       ");
  Tick();
  EXPECT_EQ(Shown().substr(0, 16), "CPU: 100%       ");
  Ticks(60);
  // On the scripted clock: 1 s after the screen opened, then every 2 s.
  const std::vector<int64_t> refreshes = Row2WritesMs();
  const std::vector<int64_t> expected = {Opened_ + 1000, Opened_ + 3000, Opened_ + 5000,
                                         Opened_ + 7000, Opened_ + 9000};
  EXPECT_EQ(std::vector<int64_t>(refreshes.end() - 5, refreshes.end()), expected);
}

TEST_F(UtilizationTest, EscapeBeforeTheFirstFiguresLeavesPleaseWaitShown) {
  Ticks(3);
  Port.Hold(btnEscape);
  Tick();
  // Back in the menu, which waits the held Escape out.
  EXPECT_EQ(Loop->Depth(), 1u);
  EXPECT_EQ(Shown(), std::string("Utilization     |Second          |") + kCursorRow1);
  Ticks(5);
  Port.Release();
  Tick();
  Press(btnDown);
  EXPECT_EQ(static_cast<const TLCDMenu&>(Loop->Top()).ItemIndex(), 1);
}

TEST_F(UtilizationTest, AnEscapeHeldThroughARefreshCutsBothRowsShortAndLeavesOneLevel) {
  Ticks(9);
  // The tenth tick reads no button and refreshes; Escape goes down as the figures are written:
  // each row stops after its first character, and the next tick leaves the screen.
  Port.ScriptReads({btnNone, btnEscape, btnEscape});
  Port.Hold(btnEscape);
  Tick();
  EXPECT_EQ(Shown(),
            "C               |R               |address=41 shift=0 display=on cursor=off blink=off");
  EXPECT_EQ(Loop->Depth(), 2u);
  Tick();
  // The menu redraws with Escape still down, waits for its release, then takes Down.
  EXPECT_EQ(Shown(), std::string("Utilization     |Second          |") + kCursorRow1);
  Ticks(3);
  Port.Release();
  Tick();
  Press(btnDown);
  EXPECT_EQ(static_cast<const TLCDMenu&>(Loop->Top()).ItemIndex(), 1);
  EXPECT_EQ(Loop->Depth(), 1u);
}

}  // namespace
