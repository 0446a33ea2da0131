/*
 * Runs the screens from the splash downwards in one loop and checks what the display shows after
 * the scripted presses. Every test starts on the splash, so its first press only opens the main
 * menu. Most expected strings hold both visible rows followed by the address, shift and cursor
 * mode, so a leftover shift or a wrong cursor fails the comparison too. Loop->Depth() counts the
 * open screens, with the splash as 1.
 */
#include "screens/screens.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "menu/menu.h"
#include "screens/support_text.h"
#include "testing/scripted_display.h"
#include "util/temp_dir.h"

namespace {

constexpr const char* kSplash = " Morvane GX-710 |  System Ready  |";
constexpr const char* kHidden = "display=on cursor=off blink=off";

class ScreensTest : public ScriptedDisplayTest {
 protected:
  void SetUp() override {
    ScriptedDisplayTest::SetUp();
    Start(Splash(Display));
  }
  // From the splash into the main menu, then Down to entry index and Enter.
  void OpenMain(int index) {
    // Any button would do here: the splash uses up this press, so it does not also choose an
    // entry.
    Press(btnEnter);
    for (int i = 0; i < index; ++i) Press(btnDown);
    Press(btnEnter);
  }
  // The cast is unchecked, so call this only while a TLCDMenu is the top screen.
  const TLCDMenu& Menu() const { return static_cast<const TLCDMenu&>(Loop->Top()); }

  TStagedRoot Staged_{"screens_test"};
};

TEST_F(ScreensTest, AnyButtonOnTheSplashOpensTheMainMenuAndEscapeBringsTheSplashBack) {
  // Written over a cleared display with the cursor hidden, ending at address 56.
  EXPECT_EQ(Shown(), std::string(kSplash) + "address=56 shift=0 " + kHidden);
  for (TLCDButton button : {btnEnter, btnEscape, btnUp, btnDown}) {
    Port.Hold(button);
    Tick();
    // Opened only once the button is released.
    EXPECT_EQ(Loop->Depth(), 1u);
    Port.Release();
    Tick();
    ASSERT_EQ(Loop->Depth(), 2u);
    EXPECT_EQ(Shown(), std::string("Version Menu    |Network Info    |") + kCursorRow1);
    Press(btnEscape);
    ASSERT_EQ(Loop->Depth(), 1u);
    // No clear: the cursor the menu switched on stays on.
    EXPECT_EQ(Shown(), std::string(kSplash) + "address=56 shift=0 display=on cursor=on blink=on");
  }
}

TEST_F(ScreensTest, DownScrollsTheMainMenuToItsLastEntryAndUpMovesOnlyTheCursor) {
  Press(btnEnter);
  Press(btnDown);
  EXPECT_EQ(Shown(), std::string("Version Menu    |Network Info    |") + kCursorRow2);
  Press(btnDown);
  EXPECT_EQ(Shown(), std::string("Network Info    |Utilization     |") + kCursorRow2);
  Press(btnDown);
  Press(btnDown);
  EXPECT_EQ(Shown(), std::string("Support Info    |Reboot Firewall |") + kCursorRow2);
  Press(btnDown);
  EXPECT_EQ(Shown(), std::string("Support Info    |Reboot Firewall |") + kCursorRow2);
  Press(btnUp);
  EXPECT_EQ(Shown(), std::string("Support Info    |Reboot Firewall |") + kCursorRow1);
  // Counted from 0: four Downs reached entry 4, the fifth changed nothing, and Up went back to 3.
  EXPECT_EQ(Menu().ItemIndex(), 3);
}

TEST_F(ScreensTest, TheVersionScreensWaitForEscapeAndTheSubmenuKeepsItsEntry) {
  std::filesystem::create_directories(Staged_.Path() / "etc/quarra");
  std::ofstream(Staged_.Path() / "etc/quarra/image_version") << "123\nsecond\n";
  OpenMain(0);
  EXPECT_EQ(Shown(), std::string("Hardware Model  |Firmware Version|") + kCursorRow1);
  Press(btnEnter);
  // Address 46 is the start of row 2 at 40 plus the six characters of the model.
  EXPECT_EQ(Shown(),
            std::string("Hardware Model  |GX-710          |address=46 shift=0 ") + kHidden);
  for (TLCDButton button : {btnEnter, btnUp, btnDown}) Press(button);
  // Splash, main menu, version menu and the model screen: none of the three presses closed it or
  // opened another.
  EXPECT_EQ(Loop->Depth(), 4u);
  Press(btnEscape);
  Press(btnDown);
  Press(btnEnter);
  // Only the first line of the version file is used, after the fixed "2.00." prefix.
  EXPECT_EQ(Shown().substr(0, 34), "Firmware Version|2.00.123        |");
  Press(btnEscape);
  EXPECT_EQ(Shown(), std::string("Hardware Model  |Firmware Version|") + kCursorRow2);
  Press(btnDown);
  Press(btnEnter);
  // Loader Version was added with a null action, and the menu answers such an entry with this
  // stand-by text.
  EXPECT_EQ(Shown().substr(0, 33), "Not implemented |                ");
  Press(btnEscape);
  EXPECT_EQ(Shown(), std::string("Firmware Version|Loader Version  |") + kCursorRow2);
  Press(btnEscape);
  EXPECT_EQ(Shown(), std::string("Version Menu    |Network Info    |") + kCursorRow1);
}

TEST_F(ScreensTest, TheRebootQuestionIgnoresUpAndDownAndEscapeDeclines) {
  OpenMain(4);
  EXPECT_EQ(Shown().substr(0, 33), "Reboot Firewall?|ESC=N  Enter=Y  ");
  Press(btnUp);
  Press(btnDown);
  Ticks(5);
  EXPECT_EQ(Shown().substr(0, 33), "Reboot Firewall?|ESC=N  Enter=Y  ");
  Press(btnEscape);
  EXPECT_FALSE(Loop->RebootAsked());
  EXPECT_EQ(Shown(), std::string("Support Info    |Reboot Firewall |") + kCursorRow2);
}

TEST_F(ScreensTest, EnterOnTheRebootQuestionAsksForTheRebootAndAFailureIsShown) {
  OpenMain(4);
  Port.Hold(btnEnter);
  Tick();
  // A button counts once it is released, so holding Enter alone must not ask for the reboot.
  EXPECT_FALSE(Loop->RebootAsked());
  Port.Release();
  Tick();
  ASSERT_TRUE(Loop->RebootAsked());
  // The screen only asks the loop for the reboot. The display was cleared first, and the 12
  // characters written leave the address at 12.
  EXPECT_EQ(Shown(),
            std::string("Rebooting...    |                |address=12 shift=0 ") + kHidden);
  Loop->RebootFailed();
  // The failure is written on row 2 alone, so row 1 keeps the earlier text.
  EXPECT_EQ(Shown().substr(0, 33), "Rebooting...    |Reboot failed   ");
  // Only Escape leaves, back to the main menu.
  Press(btnEnter);
  Press(btnDown);
  // The failure has withdrawn the request, and Enter is no longer among the screen's keys, so it
  // cannot ask again.
  EXPECT_FALSE(Loop->RebootAsked());
  EXPECT_EQ(Shown().substr(0, 33), "Rebooting...    |Reboot failed   ");
  Press(btnEscape);
  EXPECT_EQ(Shown(), std::string("Support Info    |Reboot Firewall |") + kCursorRow2);
}

TEST_F(ScreensTest, TheSupportTextScrollsAndEscapeReturnsUnshifted) {
  OpenMain(3);
  const std::vector<std::string> lines = Port.Lines();
  EXPECT_EQ(lines[2], std::string(SupportRow1.Text()) +
                          std::string(kRowCells - SupportRow1.Text().size(), ' '));
  Ticks(20);
  // Shifted by 20: the web address from the first cell of row 1, the phone number on row 2.
  EXPECT_EQ(Port.Lines()[0], lines[2].substr(20, 16));
  // Comparing at most 16 characters lets the test hold for a web address shorter or longer than
  // the visible row.
  EXPECT_EQ(Port.Lines()[0].substr(0, SupportWebAddress.substr(0, 16).size()),
            SupportWebAddress.substr(0, 16));
  EXPECT_EQ(Port.Lines()[1], Port.Lines()[3].substr(20, 16));
  Press(btnEscape);
  EXPECT_EQ(Shown(), std::string("Utilization     |Support Info    |") + kCursorRow2);
}

}  // namespace
