#include "question_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(QuestionTableTest, EveryQuestionOnceWithItsOwnKey) {
  std::set<int> ids;
  std::set<std::string_view> keys;
  for (const TQuestion& question : Questions()) {
    EXPECT_TRUE(ids.insert(question.Id).second) << question.Key;
    EXPECT_TRUE(keys.insert(question.Key).second) << question.Key;
    EXPECT_EQ(&Question(question.Id), &question) << question.Key;
  }
  EXPECT_EQ(ids.size(), size_t{qQuestionCount});
}

TEST(QuestionTableTest, EachAnswerHasAPlaceAndEachFileAnswerARule) {
  for (const TQuestion& question : Questions()) {
    SCOPED_TRACE(std::string(question.Key));
    if (question.Id == qCards) continue;  // the cards' own rules take the card's number
    EXPECT_NE(question.Field, nullptr);
    // Only the update user takes any text, as at the console.
    EXPECT_EQ(question.Check == nullptr, question.Id == qUpdateUser);
    // A question that is never asked comes only from a file, where a hash stands in for a
    // password; every other one has its dialogue.
    EXPECT_EQ(question.Ask == nullptr, question.Id == qAdminPasswordHash);
  }
}

TEST(QuestionTableTest, FixedKeysAreTheTablesAndNoCardsKey) {
  EXPECT_TRUE(IsFixedKey("hostname"));
  EXPECT_TRUE(IsFixedKey("admin-password-hash"));
  EXPECT_TRUE(IsFixedKey("update-password"));
  EXPECT_FALSE(IsFixedKey("eth"));
  EXPECT_FALSE(IsFixedKey("eth0"));
  EXPECT_FALSE(IsFixedKey("host-name"));
  EXPECT_FALSE(IsFixedKey(""));
}

TEST(QuestionTableTest, TheRecordLeavesOutThePasswordInClearAndTheDate) {
  SetupAnswers answers;
  answers.UpdateUser = "acme";
  answers.Mode = amPppoe;
  std::set<std::string_view> recorded;
  for (const TQuestion& question : Questions()) {
    if (question.Recorded != nullptr && question.Recorded(answers)) recorded.insert(question.Key);
  }
  EXPECT_EQ(recorded.count("admin-password"), 0u);
  EXPECT_EQ(recorded.count("date-time"), 0u);
  EXPECT_EQ(recorded.count("gateway"), 0u);  // not with PPPoE
  for (std::string_view key : {"admin-password-hash", "pppoe-user", "pppoe-password", "update-user",
                               "update-password", "time-server"}) {
    EXPECT_EQ(recorded.count(key), 1u) << key;
  }
}

}  // namespace
