#pragma once

#include "answers.h"
#include "console.h"

struct TAskContext;

/// Asks each card's address (eth0 may be "dhcp" or "pppoe", and then the PPPoE account at once),
/// then the default gateway in the static mode; appends to answers.Cards and sets answers.Mode,
/// Gateway and the PPPoE account. Returns at once when nics is empty. With given answers (from
/// an answers file) only the questions they leave open are asked.
void AssignInterfaces(Console& console, const DetectedNics& nics, SetupAnswers& answers,
                      const TGivenAnswers* given = nullptr);

/// The dialogues of the cards' step that follow a card's answer (the question table's entries):
/// the PPPoE account after eth0's "pppoe", the default gateway after the last card.
std::string AskPppoeUser(TAskContext& context);
std::string AskPppoePassword(TAskContext& context);
std::string AskDefaultGateway(TAskContext& context);
