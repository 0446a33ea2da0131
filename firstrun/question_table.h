#pragma once

#include <span>
#include <string>
#include <string_view>

#include "answers.h"
#include "questions.h"

class Console;
struct TCardDetection;
struct TInterviewEnv;

// The one table of the interview's questions. The interview asks them in its order, the answers
// file is checked against it, and the record of an interview is written from it: a question is
// added by one entry here, its field in SetupAnswers and its rule in questions.h.

/// What a question's dialogue works with: the console, the clocks and the cards (null where
/// neither is asked), the answers so far, which the cards' step extends beyond its own, and the
/// answers a file gave.
struct TAskContext {
  Console& Terminal;
  SetupAnswers& Answers;
  const TGivenAnswers* Given = nullptr;
  const TInterviewEnv* Env = nullptr;
  const TCardDetection* Cards = nullptr;
};

/// How an answers file gives a question.
enum TPresence : uint8_t {
  prRequired,  ///< a file without its key is incomplete ("missing")
  prOptional,  ///< left out or empty: the empty answer; otherwise its rule decides
  prGroup,     ///< checked with the others of its group, whose rules span several keys
};

struct TQuestion {
  TQuestionId Id;
  std::string_view Key;              ///< in the answers file and the record; "eth" and N for cards
  std::string SetupAnswers::*Field;  ///< where its answer is kept; null for the cards
  /// Its rule: no refusal when the answer is accepted, otherwise the interview's message.
  TRefusal (*Check)(std::string_view answer);
  TPresence Presence;
  /// Asked only when this holds for the answers before it; null: always.
  bool (*Applies)(const SetupAnswers& answers);
  /// Its dialogue at the console, the prompt and texts, returning the answer as kept; null for a
  /// question that is never asked (only an answers file gives it).
  std::string (*Ask)(TAskContext& context);
  /// Runs after the answer is kept, whether given or asked (the clock is set from it).
  void (*Then)(TAskContext& context);
  /// Written to the record when this holds for the whole answers; null: never (the date is not,
  /// so that a replay leaves the clock alone).
  bool (*Recorded)(const SetupAnswers& answers);
  bool AskedWithCards;  ///< asked in the cards' step, right after the card it depends on
};

/// Every question, in the interview's order.
std::span<const TQuestion> Questions();

/// The entry of a question.
const TQuestion& Question(TQuestionId id);

/// True when key is one of the table's fixed keys (not a card's).
bool IsFixedKey(std::string_view key);
