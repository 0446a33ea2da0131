/*
 * Checks the button table in both directions, status byte to button and word to status byte,
 * against values written out here, so that a changed entry fails.
 */
#include "panel/button_codes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace {

// The wiring as the panel's documentation gives it, written out here on its own.
TEST(ButtonCodesTest, EachPressedByteNamesOneButtonAndOneWord) {
  EXPECT_EQ(ButtonOfStatus(0xE7), btnEnter);
  EXPECT_EQ(ButtonOfStatus(0xC7), btnEscape);
  EXPECT_EQ(ButtonOfStatus(0xCF), btnUp);
  EXPECT_EQ(ButtonOfStatus(0xEF), btnDown);
  EXPECT_EQ(StatusOfWord("enter"), 0xE7);
  EXPECT_EQ(StatusOfWord("escape"), 0xC7);
  EXPECT_EQ(StatusOfWord("up"), 0xCF);
  EXPECT_EQ(StatusOfWord("down"), 0xEF);
}

TEST(ButtonCodesTest, EveryOtherByteAndWordIsNoButton) {
  std::set<uint8_t> pressed = {0xE7, 0xC7, 0xCF, 0xEF};
  // An int, since a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int status = 0; status < 256; ++status) {
    if (pressed.count(static_cast<uint8_t>(status)) == 0) {
      EXPECT_EQ(ButtonOfStatus(static_cast<uint8_t>(status)), btnNone) << status;
    }
  }
  EXPECT_EQ(ButtonOfStatus(kIdleStatus), btnNone);
  // Words match exactly: case counts and short forms do not.
  EXPECT_FALSE(StatusOfWord("Enter"));
  EXPECT_FALSE(StatusOfWord(""));
  EXPECT_FALSE(StatusOfWord("esc"));
}

}  // namespace
