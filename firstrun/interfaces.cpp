#include "interfaces.h"

#include <string>

#include "prompt.h"
#include "question_table.h"
#include "questions.h"
#include "validation.h"

namespace {

void WriteIntroduction(Console& console) {
  WriteLine(console, "");
  WriteLine(console, "Detected network interface address assignment.");
  WriteLine(console, "");
  WriteLine(console, "You can specify an IP address, DHCP or PPPoE assignment, or leave an");
  WriteLine(console, "entry blank to mark a given card inactive. Only the first NIC may have");
  WriteLine(console, "a DHCP or PPPoE assigned address. IP addresses should be specified in the");
  WriteLine(console, "format 123.123.123.123/24. To  specify DHCP or PPPoE assignment, simply");
  WriteLine(console, "enter \"dhcp\" or \"pppoe\" (without quotes) as the address.");
  WriteLine(console, "");
}

}  // namespace

std::string AskPppoePassword(TAskContext& context) {
  return AskPasswordTwice(context.Terminal, {.Prompt = "Enter PPPoE password: ",
                                             .TooShortText = "You must specify a password.",
                                             .EmptyLineBeforePrompt = true,
                                             .Check = CheckPppoePassword});
}

// "pppoe user NAME PASSWORD" separates its fields with blanks, so a blank in the name would move
// part of it into the password when the line is read back.
std::string AskPppoeUser(TAskContext& context) {
  Console& console = context.Terminal;
  for (;;) {
    std::string user = PromptValid(console, "Enter PPPoE Username: ", ikAny, "");
    const TRefusal refusal = CheckPppoeUser(user);
    if (!refusal.Refused()) return user;
    WriteRefusal(console, refusal);
    WriteLine(console, "");
  }
}

namespace {

// Asks card n until its answer is accepted and returns it. Only eth0 may take a keyword.
std::string AskCardAddress(Console& console, size_t n, const std::string& driver) {
  for (;;) {
    WriteLine(console, "");
    WriteLine(console, "Network interface: eth" + std::to_string(n));
    WriteLine(console, "Network driver type: " + driver);
    const std::string answer = LowerAsciiLetters(Ask(console, "Enter Address: "));
    const TRefusal refusal = CheckCardAddress(n, answer);
    if (!refusal.Refused()) return answer;
    // The keyword message stands alone; an address refused has an empty line before it.
    if (refusal.Message == InvalidAddressText) WriteLine(console, "");
    WriteRefusal(console, refusal);
  }
}

}  // namespace

// The cards are answered when it is asked: the gateway must be on eth0's network.
std::string AskDefaultGateway(TAskContext& context) {
  Console& console = context.Terminal;
  const std::string eth0 = context.Answers.Cards.empty() ? "" : context.Answers.Cards[0];
  for (;;) {
    WriteLine(console, "");
    std::string gateway = Ask(console, "Enter the default gateway address: ");
    const TRefusal refusal = CheckGatewayOfEth0(gateway, eth0);
    if (!refusal.Refused()) return gateway;
    WriteRefusal(console, refusal);
  }
}

void AssignInterfaces(Console& console, const DetectedNics& nics, SetupAnswers& answers,
                      const TGivenAnswers* given) {
  if (nics.empty()) return;
  TAskContext context{console, answers, given};
  // A given answer, or the question's own dialogue.
  const auto answer = [&](TQuestionId id) {
    const TQuestion& question = Question(id);
    return given != nullptr && given->Has(id) ? given->Values.*question.Field
                                              : question.Ask(context);
  };
  bool introduced = false;
  answers.Mode = amStatic;
  for (size_t n = 0; n < nics.size(); ++n) {
    std::string card;
    if (given != nullptr && given->HasCard(n)) {
      card = given->Values.Cards[n];
    } else {
      if (!introduced) WriteIntroduction(console);
      introduced = true;
      card = AskCardAddress(console, n, nics[n]);
    }
    if (card == "dhcp") answers.Mode = amDhcp;
    if (card == "pppoe") {
      answers.Mode = amPppoe;
      answers.PppoeUser = answer(qPppoeUser);
      answers.PppoePassword = answer(qPppoePassword);
    }
    answers.Cards.push_back(card);
  }
  if (answers.Mode != amStatic) return;
  // A file's gateway was checked without eth0 when eth0 is answered here: it is asked again when
  // it is not on eth0's network.
  answers.Gateway = answer(qGateway);
  const TRefusal refusal = CheckGatewayOfEth0(answers.Gateway, answers.Cards[0]);
  if (refusal.Refused()) {
    WriteLine(console, "");
    WriteLine(console, "The default gateway given does not fit eth0's address:");
    WriteRefusal(console, refusal);
    answers.Gateway = AskDefaultGateway(context);
  }
}
