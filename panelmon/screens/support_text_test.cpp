/*
 * Checks the layout of a support row, first with sample parts, then with the configured contacts.
 */
#include "screens/support_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ComposeSupportRow, RightPartStartsTwentyCellsIn) {
  EXPECT_EQ(ComposeSupportRow("Morvane GX-710", "www.example.com").Text(),
            "Morvane GX-710      www.example.com");
  // The length is 20 plus the size of the right part, so two empty parts still give 20 blanks.
  EXPECT_EQ(ComposeSupportRow("", "").Text(), std::string(20, ' '));
  EXPECT_EQ(ComposeSupportRow("12345678901234567890", "abcdefghijabcdefghij").Text(),
            "12345678901234567890abcdefghijabcdefghij");
}

TEST(SupportRows, BuiltFromTheDeploymentContacts) {
  EXPECT_EQ(SupportRow1.Text().substr(0, 20), "Morvane GX-710      ");
  EXPECT_EQ(SupportRow1.Text().substr(20), SupportWebAddress);
  EXPECT_EQ(SupportRow2.Text().substr(0, SupportWebAddress.size()), SupportWebAddress);
  EXPECT_EQ(SupportRow2.Text().substr(20), SupportPhone);
}

}  // namespace
