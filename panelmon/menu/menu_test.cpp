#include "menu/menu.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "daemon.h"
#include "panel/lcd_display.h"
#include "testing/scripted_panel.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Navigation: the table of moves, without a display.

struct TNavCase {
  const char* Name;
  int Count;
  int Index, Row;  // before
  bool Down;       // else Up
  int WantIndex, WantRow;
  TNavEffect WantEffect;
};

class MenuNavTest : public testing::TestWithParam<TNavCase> {};

TEST_P(MenuNavTest, MovesByTheTable) {
  const TNavCase& c = GetParam();
  TMenuNav nav{c.Index, c.Row};
  const TNavEffect effect = c.Down ? nav.MoveDown(c.Count) : nav.MoveUp(c.Count);
  EXPECT_EQ(effect, c.WantEffect);
  EXPECT_EQ(nav.ItemIndex, c.WantIndex);
  EXPECT_EQ(nav.CursorRow, c.WantRow);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, MenuNavTest,
    testing::Values(TNavCase{"DownFromRow1MovesOnlyTheCursor", 5, 0, 0, true, 1, 1, neCursorOnly},
                    TNavCase{"DownOnRow2Scrolls", 5, 1, 1, true, 2, 1, neRedraw},
                    TNavCase{"DownAtTheLastEntryDoesNothing", 5, 4, 1, true, 4, 1, neNothing},
                    TNavCase{"DownInAOneEntryMenuDoesNothing", 1, 0, 0, true, 0, 0, neNothing},
                    TNavCase{"DownAtTheLastEntryOnRow1DoesNothing", 3, 2, 0, true, 2, 0, neNothing},
                    TNavCase{"UpAtTheFirstEntryDoesNothing", 5, 0, 0, false, 0, 0, neNothing},
                    TNavCase{"UpFromRow2MovesOnlyTheCursor", 5, 4, 1, false, 3, 0, neCursorOnly},
                    TNavCase{"UpOnRow1ScrollsBack", 5, 2, 0, false, 1, 0, neRedraw},
                    TNavCase{"UpFromRow2ToTheFirstEntry", 2, 1, 1, false, 0, 0, neCursorOnly}),
    [](const testing::TestParamInfo<TNavCase>& info) { return info.param.Name; });

TEST(MenuNavTest, FourDownsReachTheLastOfFiveAndAFifthChangesNothing) {
  TMenuNav nav;
  EXPECT_EQ(nav.MoveDown(5), neCursorOnly);
  EXPECT_EQ(nav.MoveDown(5), neRedraw);
  EXPECT_EQ(nav.MoveDown(5), neRedraw);
  EXPECT_EQ(nav.MoveDown(5), neRedraw);
  EXPECT_EQ(nav.ItemIndex, 4);
  EXPECT_EQ(nav.CursorRow, 1);
  EXPECT_EQ(nav.MoveDown(5), neNothing);
  EXPECT_EQ(nav.MoveUp(5), neCursorOnly);
  EXPECT_EQ(nav.ItemIndex, 3);
  EXPECT_EQ(nav.CursorRow, 0);
}

// ---------------------------------------------------------------------------------------------
// Captions.

struct TCaptionCase {
  const char* Caption;
  const char* Want;
};

class MenuCaptionTest : public testing::TestWithParam<TCaptionCase> {};

TEST_P(MenuCaptionTest, IsCutOrPaddedToSixteen) {
  EXPECT_EQ(MenuCaption(GetParam().Caption), GetParam().Want);
}

INSTANTIATE_TEST_SUITE_P(Captions, MenuCaptionTest,
                         testing::Values(TCaptionCase{"Eighteen chars ab.", "Eighteen chars a"},
                                         TCaptionCase{"Utilization", "Utilization     "},
                                         TCaptionCase{"Reboot Firewall!", "Reboot Firewall!"},
                                         TCaptionCase{"", "                "}));

// ---------------------------------------------------------------------------------------------
// The menu on the emulated panel, with the buttons scripted read by read.

using MenuPanelTest = ScriptedPanelTest;

TEST_F(MenuPanelTest, AShorterCaptionCoversALongerOneWhenTheListScrolls) {
  TLCDMenu menu;
  menu.AddItem("A caption that is far too long", nullptr);
  menu.AddItem("Short", nullptr);
  menu.AddItem("Tiny", nullptr);
  Script({kDown, kNone, kDown, kNone, kEscape, kNone});
  menu.Run();
  EXPECT_EQ(SeenAt(0), std::string("A caption that i|Short           |") + kCursorRow1);
  EXPECT_EQ(SeenAt(4), std::string("Short           |Tiny            |") + kCursorRow2);
}

TEST_F(MenuPanelTest, AnEntryWithoutActionShowsNotImplementedAndReturnsToTheSameEntry) {
  TLCDMenu menu;
  menu.AddItem("First", nullptr);
  menu.AddItem("Second", nullptr);
  menu.AddItem("Third", nullptr);
  // Down to "Second", Enter; inside, Enter, Up and Down are ignored until Escape. Back in the
  // menu, a first read finds the panel released.
  Script({kDown, kNone, kEnter, kNone, kEnter, kUp, kDown, kEscape, kNone, kNone, kEscape, kNone});
  menu.Run();
  EXPECT_EQ(SeenAt(4),
            "Not implemented |                |address=15 shift=0 display=on cursor=off blink=off");
  EXPECT_EQ(SeenAt(10), std::string("First           |Second          |") + kCursorRow2);
  EXPECT_EQ(menu.ItemIndex(), 1);
  EXPECT_EQ(menu.CursorRow(), 1);
  EXPECT_EQ(ReadsLeft(), 0u);
}

TEST_F(MenuPanelTest, AOneEntryMenuLeavesRow2AsItWas) {
  LCD->SetCursor(40);
  LCD->WriteText("kept on row two", false, {btnEscape});
  TLCDMenu menu;
  menu.AddItem("Only", nullptr);
  Script({kDown, kNone, kUp, kNone, kEscape, kNone});
  menu.Run();
  EXPECT_EQ(Now(), std::string("Only            |kept on row two |") + kCursorRow1);
}

void ReturnsAtOnce() {
  Panel().SetCursor(kRow1Address);
  Panel().WriteWholeText("screen");
}

TEST_F(MenuPanelTest, AnEscapeStillHeldWhenAScreenReturnsIsNotTakenByTheMenu) {
  TLCDMenu menu;
  menu.AddItem("Leaves at once", ReturnsAtOnce);
  menu.AddItem("Second", nullptr);
  // Enter opens the entry, which returns with Escape still down; the menu redraws at once, waits
  // for the release and goes on to take the next presses: Down, then Escape.
  Script({kEnter, kNone, kEscape, kEscape, kNone, kDown, kNone, kEscape, kNone});
  menu.Run();
  EXPECT_EQ(SeenAt(2), std::string("screen at once  |Second          |address=6 shift=0 display=on "
                                   "cursor=on blink=on"));
  EXPECT_EQ(SeenAt(3), std::string("Leaves at once  |Second          |") + kCursorRow1);
  EXPECT_EQ(menu.ItemIndex(), 1);
  EXPECT_EQ(ReadsLeft(), 0u);
}

TEST_F(MenuPanelTest, APressThatBeginsAfterAScreenReturnedIsTaken) {
  TLCDMenu menu;
  menu.AddItem("Leaves at once", ReturnsAtOnce);
  menu.AddItem("Second", nullptr);
  // Released when the entry returns; Down comes at the menu's first poll after its redraw.
  Script({kEnter, kNone, kNone, kDown, kNone, kEscape, kNone});
  menu.Run();
  EXPECT_EQ(menu.ItemIndex(), 1);
  EXPECT_EQ(ReadsLeft(), 0u);
}

void Throwing() { throw std::runtime_error("screen failed"); }

TEST_F(MenuPanelTest, AnErrorFromAnActionPassesThroughRun) {
  TLCDMenu menu;
  menu.AddItem("Broken", Throwing);
  Script({kEnter, kNone});
  try {
    menu.Run();
    FAIL() << "Run returned";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "screen failed");
  }
}

TEST_F(MenuPanelTest, AMenuWithoutEntriesIsAnErrorNotACrash) {
  TLCDMenu menu;
  EXPECT_THROW(menu.Run(), std::runtime_error);
}

TEST_F(MenuPanelTest, WaitForKeyIgnoresOtherKeysAndReturnsAfterTheRelease) {
  Script({kNone, kEnter, kUp, kDown, kEscape, kEscape, kEscape, kNone});
  EXPECT_EQ(WaitForKey(*LCD, {btnEscape}), btnEscape);
  EXPECT_EQ(ReadsLeft(), 0u);
}

TEST_F(MenuPanelTest, ScrollUntilEscapeRestsAfterTwentyShiftsThenClears) {
  LCD->SetCursor(0);
  LCD->WriteText("0123456789abcdefghijklmnopqrstuvwxyzABCD", false, {btnEscape});
  // Each pass reads, then shifts: read n sees n shifts up to the 20th. Then ten passes rest, so
  // reads 20 to 30 all see 20, and the 21st shift comes 1.1 s after the 20th.
  Buttons_->Script.assign(32, kNone);
  Buttons_->Script.push_back(kEscape);
  Buttons_->Script.push_back(kEscape);
  Buttons_->Script.push_back(kNone);
  ScrollUntilEscape();
  auto shiftAt = [&](size_t read) {
    const std::string seen = SeenAt(read);
    const size_t at = seen.find("shift=");
    return at == std::string::npos ? -1 : std::stoi(seen.substr(at + 6));
  };
  EXPECT_EQ(shiftAt(0), 0);
  EXPECT_EQ(shiftAt(1), 1);
  EXPECT_EQ(shiftAt(20), 20);
  EXPECT_EQ(SeenAt(20).substr(0, 16), "klmnopqrstuvwxyz");
  EXPECT_EQ(shiftAt(30), 20);
  EXPECT_EQ(shiftAt(31), 21);
  EXPECT_EQ(shiftAt(32), 22);
  EXPECT_EQ(Now(),
            "                |                |address=0 shift=0 display=on cursor=off blink=off");
  EXPECT_EQ(ReadsLeft(), 0u);
}

TEST_F(MenuPanelTest, PanelClosedIsAnError) {
  LCD = nullptr;
  EXPECT_THROW(NotImplemented(), std::runtime_error);
}

}  // namespace
