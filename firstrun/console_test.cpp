/*
 * Checks VisibleByte at the borders of its three output forms, then over all 256 byte values.
 */
#include "console.h"

#include <gtest/gtest.h>

namespace {

TEST(VisibleByteTest, OnlyPrintableAsciiReachesTheTerminal) {
  EXPECT_EQ(VisibleByte('a'), "a");
  EXPECT_EQ(VisibleByte(' '), " ");
  EXPECT_EQ(VisibleByte('~'), "~");
  EXPECT_EQ(VisibleByte('\0'), "^@");
  EXPECT_EQ(VisibleByte('\t'), "^I");
  EXPECT_EQ(VisibleByte('\x1b'), "^[");
  EXPECT_EQ(VisibleByte('\x1f'), "^_");
  EXPECT_EQ(VisibleByte('\x7f'), "^?");
  EXPECT_EQ(VisibleByte('\x80'), "<80>");
  EXPECT_EQ(VisibleByte('\xe9'), "<E9>");
  EXPECT_EQ(VisibleByte('\xff'), "<FF>");
  // Where char is signed, the cast turns codes above 127 into negative values, so these are
  // covered too.
  for (int code = 0; code <= 255; ++code) {
    for (char shown : VisibleByte(static_cast<char>(code))) {
      EXPECT_TRUE(shown >= ' ' && shown <= '~') << code;
    }
  }
}

}  // namespace
