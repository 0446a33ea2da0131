#include "interfaces.h"

#include <string>

#include "prompt.h"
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

std::string AskPppoePassword(Console& console) {
  return AskPasswordTwice(console, {.Prompt = "Enter PPPoE password: ",
                                    .TooShortText = "You must specify a password.",
                                    .EmptyLineBeforePrompt = true});
}

// "pppoe user NAME PASSWORD" separates its fields with blanks, so a blank in the name would move
// part of it into the password when the line is read back.
std::string AskPppoeUser(Console& console) {
  for (;;) {
    std::string user = PromptValid(console, "Enter PPPoE Username: ", ikAny, "");
    const std::string_view refused = CheckPppoeUser(user);
    if (refused.empty()) return user;
    WriteLine(console, refused);
    WriteLine(console, "");
  }
}

struct TPppoeAccount {
  std::string User;
  std::string Password;
};

// Asks card n until its answer is accepted and returns it. Only eth0 may take a keyword.
std::string AskCardAddress(Console& console, size_t n, const std::string& driver) {
  for (;;) {
    WriteLine(console, "");
    WriteLine(console, "Network interface: eth" + std::to_string(n));
    WriteLine(console, "Network driver type: " + driver);
    const std::string answer = LowerAsciiLetters(Ask(console, "Enter Address: "));
    const std::string_view refused = CheckCardAddress(n, answer);
    if (refused.empty()) return answer;
    // The keyword message stands alone; an address refused has an empty line before it.
    if (refused == InvalidAddressText) WriteLine(console, "");
    WriteLine(console, refused);
  }
}

std::string AskDefaultGateway(Console& console) {
  for (;;) {
    WriteLine(console, "");
    std::string gateway = Ask(console, "Enter the default gateway address: ");
    if (CheckGateway(gateway).empty()) return gateway;
  }
}

}  // namespace

void AssignInterfaces(Console& console, const DetectedNics& nics,
                      InterfaceAnswers& interfaceAnswers, AssignmentMode& mode,
                      const TGivenAnswers* given) {
  if (nics.empty()) return;
  const auto givenCard = [&](size_t n) -> const std::optional<std::string>* {
    if (given == nullptr || n >= given->Cards.size() || !given->Cards[n]) return nullptr;
    return &given->Cards[n];
  };
  bool introduced = false;
  mode = amStatic;
  TPppoeAccount pppoe;
  for (size_t n = 0; n < nics.size(); ++n) {
    std::string answer;
    if (const std::optional<std::string>* card = givenCard(n)) {
      answer = **card;
    } else {
      if (!introduced) WriteIntroduction(console);
      introduced = true;
      answer = AskCardAddress(console, n, nics[n]);
    }
    if (answer == "dhcp") mode = amDhcp;
    if (answer == "pppoe") {
      mode = amPppoe;
      pppoe.User = given != nullptr && given->PppoeUser ? *given->PppoeUser : AskPppoeUser(console);
      pppoe.Password = given != nullptr && given->PppoePassword ? *given->PppoePassword
                                                                : AskPppoePassword(console);
    }
    interfaceAnswers.push_back(answer);
  }
  if (mode == amStatic) {
    const std::string gateway =
        given != nullptr && given->Gateway ? *given->Gateway : AskDefaultGateway(console);
    if (!gateway.empty()) interfaceAnswers.push_back(gateway);
  }
  if (mode == amPppoe) {
    interfaceAnswers.push_back(pppoe.User);
    interfaceAnswers.push_back(pppoe.Password);
  }
}
