#include "interfaces.h"

#include <string>

#include "prompt.h"
#include "validation.h"

namespace {

std::string LowerAsciiLetters(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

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
    if (!HoldsBlankOrControl(user)) return user;
    WriteLine(console, "The PPPoE user name may not contain blanks or control characters.");
    WriteLine(console, "");
  }
}

struct TPppoeAccount {
  std::string User;
  std::string Password;
};

// Asks card n until its answer is accepted and appends the answer. Only eth0 may take a keyword.
void AskCardAddress(Console& console, size_t n, const std::string& driver,
                    InterfaceAnswers& interfaceAnswers, AssignmentMode& mode,
                    TPppoeAccount& pppoe) {
  for (;;) {
    WriteLine(console, "");
    WriteLine(console, "Network interface: eth" + std::to_string(n));
    WriteLine(console, "Network driver type: " + driver);
    const std::string answer = LowerAsciiLetters(Ask(console, "Enter Address: "));
    const bool keyword = answer == "dhcp" || answer == "pppoe";
    if (keyword && n != 0) {
      WriteLine(console, "Only eth0 can be configured using DHCP or PPPoE!");
      continue;
    }
    if (answer == "dhcp") {
      mode = amDhcp;
      interfaceAnswers.push_back(answer);
      return;
    }
    if (answer == "pppoe") {
      mode = amPppoe;
      pppoe.User = AskPppoeUser(console);
      pppoe.Password = AskPppoePassword(console);
      interfaceAnswers.push_back(answer);
      return;
    }
    if (IsValidInput(answer, ikAddress, false)) {
      interfaceAnswers.push_back(answer);
      return;
    }
    WriteLine(console, "");
    WriteLine(console, "Invalid address specification!");
  }
}

void AskDefaultGateway(Console& console, InterfaceAnswers& interfaceAnswers) {
  for (;;) {
    WriteLine(console, "");
    std::string gateway = Ask(console, "Enter the default gateway address: ");
    if (!IsValidInput(gateway, ikAddress, false)) continue;
    if (!gateway.empty()) interfaceAnswers.push_back(gateway);
    return;
  }
}

}  // namespace

void AssignInterfaces(Console& console, const DetectedNics& nics,
                      InterfaceAnswers& interfaceAnswers, AssignmentMode& mode) {
  if (nics.empty()) return;
  WriteIntroduction(console);
  mode = amStatic;
  TPppoeAccount pppoe;
  for (size_t n = 0; n < nics.size(); ++n) {
    AskCardAddress(console, n, nics[n], interfaceAnswers, mode, pppoe);
  }
  if (mode == amStatic) AskDefaultGateway(console, interfaceAnswers);
  if (mode == amPppoe) {
    interfaceAnswers.push_back(pppoe.User);
    interfaceAnswers.push_back(pppoe.Password);
  }
}
