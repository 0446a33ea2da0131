/*
 * Plays a fixed list of button readings to the main menu and compares what the panel showed at
 * chosen readings, counted from 0.
 */
#include <gtest/gtest.h>

#include <string>

#include "screens/screens.h"
#include "testing/scripted_panel.h"

namespace {

using MainMenuTest = ScriptedPanelTest;

TEST_F(MainMenuTest, MainMenuOpensOnTheFirstEntryAndEscapeLeavesItShown) {
  Script({kEscape, kNone});
  MainMenu();
  EXPECT_EQ(SeenAt(0), std::string("Version Menu    |Network Info    |") + kCursorRow1);
  EXPECT_EQ(Now(), std::string("Version Menu    |Network Info    |") + kCursorRow1);
  EXPECT_EQ(ReadsLeft(), 0u);
}

TEST_F(MainMenuTest, DownScrollsToTheLastEntryAndUpMovesOnlyTheCursor) {
  // Each press is read once held and once released; the fifth Down is at the last entry.
  Script({kDown, kNone, kDown, kNone, kDown, kNone, kDown, kNone, kDown, kNone, kUp, kNone, kEscape,
          kNone});
  MainMenu();
  EXPECT_EQ(SeenAt(2), std::string("Version Menu    |Network Info    |") + kCursorRow2);
  // Two full presses come before reading 4. The first Down moved the cursor to row 2; the second
  // found it there already, so the list scrolled by one entry instead.
  EXPECT_EQ(SeenAt(4), std::string("Network Info    |Utilization     |") + kCursorRow2);
  EXPECT_EQ(SeenAt(8), std::string("Support Info    |Reboot Firewall |") + kCursorRow2);
  EXPECT_EQ(SeenAt(10), std::string("Support Info    |Reboot Firewall |") + kCursorRow2);
  EXPECT_EQ(SeenAt(12), std::string("Support Info    |Reboot Firewall |") + kCursorRow1);
}

}  // namespace
