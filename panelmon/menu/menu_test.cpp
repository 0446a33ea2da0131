/*
 * Tests the menu at three levels: the bare navigation, the fitting of captions, and whole screens
 * run by the panel's loop on a scripted display. The display tests start a bottom screen, press
 * buttons or tick, and compare the rows and the cursor state read back. Where the screen under
 * test has to leave, a host that draws nothing sits below it, because the loop refuses to pop its
 * last screen. The host makes that screen through the shared MenuUnderTest pointer, which each
 * such test sets before it presses Enter.
 */
#include "menu/menu.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "panel/lcd_display.h"
#include "testing/scripted_display.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Navigation: the table of moves, without a display.

struct TNavCase {
  // Becomes part of the generated test's name, so it must be unique in the table and hold no
  // spaces or punctuation.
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

// Each row sets the state directly, so it can cover one that moves from the start do not reach: in
// a list of three, index 2 on row 0 would need an Up from a fourth entry.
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
  // From here the cursor stays on row 1 and the list scrolls under it: index 2, 3, 4 with top
  // entry 1, 2, 3.
  EXPECT_EQ(nav.MoveDown(5), neRedraw);
  EXPECT_EQ(nav.MoveDown(5), neRedraw);
  EXPECT_EQ(nav.MoveDown(5), neRedraw);
  EXPECT_EQ(nav.ItemIndex, 4);
  EXPECT_EQ(nav.CursorRow, 1);
  EXPECT_EQ(nav.MoveDown(5), neNothing);
  // The top entry is 3 before and after, so the step back from 4 to 3 needs no redraw.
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

// The first caption has 18 characters and loses two, "Utilization" has 11 and gains five spaces,
// the third fits exactly, and the empty one becomes 16 spaces.
INSTANTIATE_TEST_SUITE_P(Captions, MenuCaptionTest,
                         testing::Values(TCaptionCase{"Eighteen chars ab.", "Eighteen chars a"},
                                         TCaptionCase{"Utilization", "Utilization     "},
                                         TCaptionCase{"Reboot Firewall!", "Reboot Firewall!"},
                                         TCaptionCase{"", "                "}));

// ---------------------------------------------------------------------------------------------
// The menu on a scripted display, driven by the panel's loop.

using MenuPanelTest = ScriptedDisplayTest;

std::unique_ptr<TLCDMenu> MenuOf(TLCDDisplay& display, std::vector<const char*> captions,
                                 TMenuAction action = nullptr) {
  // A null action is passed on as it is; AddItem turns it into NotImplemented.
  auto menu = std::make_unique<TLCDMenu>(display);
  for (const char* caption : captions) menu->AddItem(caption, action);
  return menu;
}

// The bottom of the stack: opens the menu under test on Enter.
std::unique_ptr<TScreen> (*MenuUnderTest)(TLCDDisplay&) = nullptr;

class THost : public TScreen {
 public:
  using TScreen::TScreen;
  void Open() override {}
  TLCDButtonSet Keys() const override { return {btnEnter}; }
  // The pointer is read at the press, not when the host is made, so a test may set it after Start.
  TStep Press(TLCDButton) override { return TStep::Push(MenuUnderTest(Display())); }
};

TEST_F(MenuPanelTest, AShorterCaptionCoversALongerOneWhenTheListScrolls) {
  Start(MenuOf(Display, {"A caption that is far too long", "Short", "Tiny"}));
  EXPECT_EQ(Shown(), std::string("A caption that i|Short           |") + kCursorRow1);
  Press(btnDown);
  EXPECT_EQ(Shown(), std::string("A caption that i|Short           |") + kCursorRow2);
  // The top entry is now 1. Without its padding, "Short" would cover five cells only and leave
  // "Shorttion that i" on row 1.
  Press(btnDown);
  EXPECT_EQ(Shown(), std::string("Short           |Tiny            |") + kCursorRow2);
}

TEST_F(MenuPanelTest, AnEntryWithoutActionShowsNotImplementedAndReturnsToTheSameEntry) {
  Start(std::make_unique<THost>(Display));
  MenuUnderTest = [](TLCDDisplay& display) -> std::unique_ptr<TScreen> {
    return MenuOf(display, {"First", "Second", "Third"});
  };
  Press(btnEnter);
  Press(btnDown);
  Press(btnEnter);
  // The text has 15 characters and the second row is empty, so nothing moves the address on from
  // 15.
  EXPECT_EQ(Shown(),
            "Not implemented |                |address=15 shift=0 display=on cursor=off blink=off");
  // Enter, Up and Down do nothing there.
  for (TLCDButton button : {btnEnter, btnUp, btnDown}) Press(button);
  // The host, the menu and the "Not implemented" screen.
  EXPECT_EQ(Loop->Depth(), 3u);
  Press(btnEscape);
  EXPECT_EQ(Shown(), std::string("First           |Second          |") + kCursorRow2);
  // The cast holds because Escape has popped the screen above and left the menu on top; its
  // selection was kept while it was covered.
  const auto& menu = static_cast<const TLCDMenu&>(Loop->Top());
  EXPECT_EQ(menu.ItemIndex(), 1);
  EXPECT_EQ(menu.CursorRow(), 1);
  Press(btnEscape);
  EXPECT_EQ(Loop->Depth(), 1u);
}

TEST_F(MenuPanelTest, AOneEntryMenuLeavesRow2AsItWas) {
  Display.SetCursor(40);
  Display.WriteWholeText("kept on row two");
  // With one entry, Draw skips row 2, and Down and Up both find themselves at an end, so the
  // earlier text stays.
  Start(MenuOf(Display, {"Only"}));
  Press(btnDown);
  Press(btnUp);
  EXPECT_EQ(Shown(), std::string("Only            |kept on row two |") + kCursorRow1);
}

TEST_F(MenuPanelTest, EscapeLeavesTheMenuWithItsRowsStillShown) {
  Start(std::make_unique<THost>(Display));
  MenuUnderTest = [](TLCDDisplay& display) -> std::unique_ptr<TScreen> {
    return MenuOf(display, {"First", "Second"});
  };
  Press(btnEnter);
  ASSERT_EQ(Loop->Depth(), 2u);
  // The menu pops without clearing, and the host's Open, which Reveal calls, draws nothing, so the
  // menu's rows remain.
  Press(btnEscape);
  EXPECT_EQ(Loop->Depth(), 1u);
  EXPECT_EQ(Shown(), std::string("First           |Second          |") + kCursorRow1);
}

std::unique_ptr<TScreen> Throwing(TLCDDisplay&) { throw std::runtime_error("screen failed"); }

TEST_F(MenuPanelTest, AnErrorFromAnActionPassesThroughTheLoop) {
  Start(MenuOf(Display, {"Broken"}, Throwing));
  // Held and released by hand, because the loop runs the action only at the tick that sees the
  // release, and that tick alone belongs in the try block.
  Port.Hold(btnEnter);
  Tick();
  Port.Release();
  try {
    Tick();
    FAIL() << "the tick returned";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "screen failed");
  }
}

TEST_F(MenuPanelTest, AMenuWithoutEntriesIsAnErrorNotACrash) {
  // Opening the menu draws it, and Draw throws on the empty list.
  EXPECT_THROW(Start(std::make_unique<TLCDMenu>(Display)), std::runtime_error);
}

TEST_F(MenuPanelTest, TheScrollingScreenRestsAfterTwentyShiftsThenClearsOnEscape) {
  Start(std::make_unique<THost>(Display));
  MenuUnderTest = [](TLCDDisplay& display) -> std::unique_ptr<TScreen> {
    // The screen keeps views of its rows, which string literals satisfy because they last for the
    // whole program.
    return std::make_unique<TScrollingScreen>(display, "0123456789abcdefghijklmnopqrstuvwxyzABCD",
                                              "row two");
  };
  Press(btnEnter);
  auto shift = [&] {
    const std::string state = Port.Lines()[4];
    // Skips the six characters of "shift="; stoi then stops at the first character that is not a
    // digit.
    return std::stoi(state.substr(state.find("shift=") + 6));
  };
  // Opened at the tick of the press: the first shift one poll period later.
  EXPECT_EQ(shift(), 0);
  EXPECT_EQ(Port.Lines()[2].substr(0, 14), "0123456789abcd");
  Tick();
  EXPECT_EQ(shift(), 1);
  Ticks(19);
  EXPECT_EQ(shift(), 20);
  // After 20 shifts the window starts at character 20 of the row: ten digits, then a to j have
  // gone by, so k comes first.
  EXPECT_EQ(Shown().substr(0, 16), "klmnopqrstuvwxyz");
  // Ten ticks of rest: the 21st shift 1.1 s after the 20th. Other buttons change nothing.
  Port.Hold(btnDown);
  // The scrolling screen takes no button as a press, so held buttons still reach Tick and the
  // pause of ten runs down over these two fives.
  Ticks(5);
  Port.Hold(btnEnter);
  Ticks(5);
  Port.Release();
  EXPECT_EQ(shift(), 20);
  Tick();
  EXPECT_EQ(shift(), 21);
  // Escape clears at once (the shift undone); the screen goes once it is released.
  Port.Hold(btnEscape);
  Tick();
  EXPECT_EQ(Shown(),
            "                |                |address=0 shift=0 display=on cursor=off blink=off");
  // The pop is deferred while Escape is down, so the host and the screen are both still there.
  Ticks(3);
  EXPECT_EQ(Loop->Depth(), 2u);
  Port.Release();
  Tick();
  EXPECT_EQ(Loop->Depth(), 1u);
}

}  // namespace
