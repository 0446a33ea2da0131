/*
 * Runs ParseUpdateAccount over accepted and refused texts and checks what a move leaves in each
 * account. The refusals sit in one table of text and expected error, and a single loop applies
 * three rules to each: the exact message, no piece of a secret in it, and an untouched account.
 * The move test stands apart because it looks at the source object after the move.
 */
#include "reginfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TCase {
  std::string Text;
  std::string Error;  // empty: accepted
};

TEST(UpdateAccount, TakesExactlyTheTwoLinesOfTheInterview) {
  TUpdateAccount account;
  ASSERT_EQ(ParseUpdateAccount("UPDATE_USER=box-17\nUPDATE_PASS=s3cret pass!\n", account), "");
  EXPECT_EQ(account.User, "box-17");
  // As typed: spaces and punctuation are part of the password.
  EXPECT_EQ(account.Password, "s3cret pass!");
  // A password may hold '=' and ':'; only the name's colon breaks basic authentication.
  ASSERT_EQ(ParseUpdateAccount("UPDATE_USER=a\nUPDATE_PASS=x=y:z\n", account), "");
  EXPECT_EQ(account.Password, "x=y:z");
}

TEST(UpdateAccount, NamesTheBadLineAndNeverItsValue) {
  // "Secret" is planted in passwords, in a user name and in lines with the wrong key, so that the
  // search in the loop catches a message that quotes its input. The NUL case is put together with
  // + because a plain literal would end at the NUL when it is turned into a std::string.
  const std::vector<TCase> cases = {
      {"", "reginfo:1: UPDATE_USER= is missing"},
      {"UPDATE_USER=box\n", "reginfo:2: UPDATE_PASS= is missing"},
      {"UPDATE_USER=box\nUPDATE_PASS=Secret1\nUPDATE_USER=Secret2\n",
       "reginfo:3: a third line; the file holds exactly two"},
      {"UPDATE_USER=box\nUPDATE_PASS=Secret1\n\n",
       "reginfo:3: a third line; the file holds exactly two"},
      {"UPDATE_USER=box\nUPDATE_PASS=Secret1", "reginfo:2: the line has no line feed at its end"},
      {"UPDATE_USER=box", "reginfo:1: the line has no line feed at its end"},
      {"UPDATE_PASS=Secret1\nUPDATE_USER=box\n", "reginfo:1: not an UPDATE_USER= line"},
      {"update_user=box\nUPDATE_PASS=Secret1\n", "reginfo:1: not an UPDATE_USER= line"},
      {" UPDATE_USER=box\nUPDATE_PASS=Secret1\n", "reginfo:1: not an UPDATE_USER= line"},
      {"\nUPDATE_USER=box\nUPDATE_PASS=Secret1\n", "reginfo:1: not an UPDATE_USER= line"},
      {"Secret1\n", "reginfo:1: not an UPDATE_USER= line"},
      {"UPDATE_USER=box\nSecret1\n", "reginfo:2: not an UPDATE_PASS= line"},
      {"UPDATE_USER=box\nUPDATE_PASSWORD=Secret1\n", "reginfo:2: not an UPDATE_PASS= line"},
      {"UPDATE_USER=\nUPDATE_PASS=Secret1\n", "reginfo:1: the user name is empty"},
      {"UPDATE_USER=box\nUPDATE_PASS=\n", "reginfo:2: the password is empty"},
      {"UPDATE_USER=box\r\nUPDATE_PASS=Secret1\r\n", "reginfo:1: a carriage return in the line"},
      {"UPDATE_USER=box\nUPDATE_PASS=Secret1\r\n", "reginfo:2: a carriage return in the line"},
      {"UPDATE_USER=box\nUPDATE_PASS=Sec\tret1\n",
       "reginfo:2: the password holds a byte that is not printable ASCII"},
      {std::string("UPDATE_USER=box\nUPDATE_PASS=Sec") + '\0' + "ret1\n",
       "reginfo:2: the password holds a byte that is not printable ASCII"},
      {"UPDATE_USER=b\xc3\xb6x\nUPDATE_PASS=Secret1\n",
       "reginfo:1: the user name holds a byte that is not printable ASCII"},
      {"UPDATE_USER=box:Secret1\nUPDATE_PASS=Secret1\n",
       "reginfo:1: the user name holds a colon, which HTTP basic authentication cannot carry"},
  };
  for (const TCase& c : cases) {
    TUpdateAccount account;
    account.User = "kept";
    const std::string error = ParseUpdateAccount(c.Text, account);
    // PrintToString shows line feeds, carriage returns and the NUL as escapes, so a failing case
    // can be told from its neighbours.
    EXPECT_EQ(error, c.Error) << testing::PrintToString(c.Text);
    EXPECT_EQ(error.find("Secret"), std::string::npos) << error;
    // A refused file leaves the account as it was.
    EXPECT_EQ(account.User, "kept");
    // In the third-line cases the password had already been read when the error came; it must stay
    // in the parser's local account.
    EXPECT_EQ(account.Password, "");
  }
}

TEST(UpdateAccount, MovingTakesThePasswordAlong) {
  TUpdateAccount first;
  ASSERT_EQ(ParseUpdateAccount("UPDATE_USER=u\nUPDATE_PASS=pw\n", first), "");
  TUpdateAccount second = std::move(first);
  EXPECT_EQ(second.Password, "pw");
  // The standard promises no particular content for a moved-from string. The empty text is a rule
  // of this type, kept by its move constructor.
  EXPECT_EQ(first.Password, "");  // NOLINT(bugprone-use-after-move): the moved-from is wiped
}

}  // namespace
