/*
 * Checks the reading of panel text and the placing of the cursor. LcdText assembles a five-line
 * text from its parts, so a test can spoil one part and keep the rest valid. The CursorCell cases
 * need no text: they set the address and shift of a TPanel directly.
 */
#include "panel_state.h"

#include <gtest/gtest.h>

namespace {

// Forty different characters, one for each cell of a row, so a window taken from the wrong place
// cannot match by chance.
const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";

std::string LcdText(std::string_view visible1, std::string_view visible2, std::string_view full1,
                    std::string_view full2, std::string_view flags) {
  return std::string(visible1) + "\n" + std::string(visible2) + "\n" + std::string(full1) + "\n" +
         std::string(full2) + "\n" + std::string(flags) + "\n";
}

TEST(ParsePanel, ReadsTheEmulatorsFiveLines) {
  std::string row1 = " Morvane GX-710 " + std::string(24, ' ');
  std::string row2 = "  System Ready  " + std::string(24, ' ');
  // Address 56 is row 1, column 16, one cell past the window: the parser accepts a cursor that
  // cannot be seen.
  auto panel = ParsePanel(LcdText(row1.substr(0, 16), row2.substr(0, 16), row1, row2,
                                  "address=56 shift=0 display=on cursor=on blink=off"));
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->Rows[0], row1);
  EXPECT_EQ(panel->Rows[1], row2);
  EXPECT_EQ(panel->Address, 56);
  EXPECT_EQ(panel->Shift, 0);
  EXPECT_TRUE(panel->Display);
  EXPECT_TRUE(panel->Cursor);
  EXPECT_FALSE(panel->Blink);
}

TEST(ParsePanel, TheWindowIsTakenFromTheFullRowsAtTheShift) {
  // Shifted by 38 the window wraps from the end of each row to its start.
  std::string window = kAlphabet.substr(38) + kAlphabet.substr(0, 14);
  // Window columns 0 and 1 come from cells 38 and 39, and column 2 starts again at cell 0.
  auto panel = ParsePanel(LcdText(window, window, kAlphabet, kAlphabet,
                                  "address=0 shift=38 display=on cursor=off blink=off"));
  ASSERT_TRUE(panel);
  for (int column = 0; column < kVisibleCells; ++column) {
    EXPECT_EQ(panel->Shown(1, column), window[static_cast<size_t>(column)]) << column;
  }
}

TEST(ParsePanel, RefusesWhatIsNotOneWholeState) {
  // With every cell the same, the window matches the rows at any shift, so shift=40 can only be
  // refused by the range check.
  std::string full(40, 'x');
  std::string window(16, 'x');
  const std::string flags = "address=0 shift=0 display=on cursor=off blink=off";
  // The lines start at offsets 0, 17, 34 and 75, so cutting at 90 ends inside the fourth line,
  // before its newline.
  const std::string cases[] = {
      "",
      LcdText(window, window, full, full, flags).substr(0, 90),    // cut short
      LcdText(window, window, full, full, flags) + "more\n",       // a sixth line
      LcdText(window.substr(1), window, full, full, flags),        // narrow window
      LcdText(window, window, full.substr(1), full, flags),        // narrow row
      LcdText("y" + window.substr(1), window, full, full, flags),  // window not of the row
      LcdText(window, window, full, full, "address=0 shift=40 display=on cursor=off blink=off"),
      LcdText(window, window, full, full, "address=0 shift=0 display=on cursor=off"),
      LcdText(window, window, full, full, "address=x shift=0 display=on cursor=off blink=off"),
      LcdText(window, window, full, full, flags + " "),
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_FALSE(ParsePanel(cases[i])) << i;
}

TEST(CursorCell, FollowsTheShiftAndIsNothingOutsideTheWindow) {
  struct TCase {
    int Address, Shift;
    std::optional<std::pair<int, int>> Cell;
  } cases[] = {
      {0, 0, std::pair{0, 0}}, {40, 0, std::pair{1, 0}}, {55, 0, std::pair{1, 15}},
      {56, 0, std::nullopt},   {16, 0, std::nullopt},    {20, 20, std::pair{0, 0}},
      {0, 20, std::nullopt},   {1, 38, std::pair{0, 3}}, {79, 30, std::pair{1, 9}},
      {80, 0, std::nullopt},
  };
  for (const TCase& c : cases) {
    // The rows stay empty because CursorCell reads only Address and Shift.
    TPanel panel;
    panel.Address = c.Address;
    panel.Shift = c.Shift;
    EXPECT_EQ(CursorCell(panel), c.Cell) << "address " << c.Address << " shift " << c.Shift;
  }
}

}  // namespace
