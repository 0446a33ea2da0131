// The configuration and update-account lines from any answers the line editor can hand over (any
// bytes but the line ends): every line of the file's layout in its place, one interface line per
// answered card in card order, at most one route or PPPoE line, no line end inside a line, and
// the PPPoE account read back from its line as it was given.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config_writer.h"
#include "fuzz_check.h"

namespace {

std::string Answer(FuzzedDataProvider& provider) {
  std::string text = provider.ConsumeRandomLengthString(300);
  std::erase_if(text, [](char c) { return c == '\n' || c == '\r'; });
  return text;
}

std::string CardAnswer(FuzzedDataProvider& provider) {
  switch (provider.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return "";
    case 1:
      return "dhcp";
    case 2:
      return "pppoe";
    default:
      return Answer(provider);
  }
}

std::vector<std::string> Expected(const SetupAnswers& answers, const std::string& hash,
                                  const DetectedNics& nics, bool mask) {
  std::vector<std::string> lines = {"# Brackwall Firewall Configuration File",
                                    "config version 2.00",
                                    "hostname " + answers.HostName,
                                    "hardware autodetect",
                                    "domain-name " + answers.DomainName,
                                    "name-server " + answers.NameServer,
                                    "clock timezone " + answers.TimeZone,
                                    "clock server " + answers.TimeServer,
                                    "password admin " + hash + " encrypted",
                                    "password debug " + hash + " encrypted"};
  const std::vector<std::string>& cards = answers.Cards;
  if (!nics.empty() && cards.size() >= nics.size()) {
    for (size_t n = 0; n < nics.size(); ++n) {
      if (!cards[n].empty()) {
        lines.push_back("interface eth" + std::to_string(n) + " address " + cards[n]);
      }
    }
    if (answers.Mode == amStatic && !answers.Gateway.empty()) {
      lines.push_back("route 0.0.0.0/0 " + answers.Gateway);
    }
    if (answers.Mode == amPppoe) {
      lines.push_back("pppoe user " + answers.PppoeUser + " " +
                      (mask ? std::string("********") : answers.PppoePassword));
    }
  }
  for (const char* fixed : {"fixup ftp", "fixup irc", "fixup h323", "fixup mms"}) {
    lines.push_back(fixed);
  }
  lines.push_back("ssh server enable");
  lines.push_back("ssh " + answers.AdminAddress);
  lines.push_back("http server enable");
  lines.push_back("http " + answers.AdminAddress);
  return lines;
}

void CheckPppoeReadBack(const std::vector<std::string>& lines, const SetupAnswers& answers) {
  const std::string prefix = "pppoe user ";
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) != 0) continue;
    const std::string& user = answers.PppoeUser;
    // A user name with a blank cannot be told from its password; the interview refuses one.
    if (user.empty() || user.find(' ') != std::string::npos) return;
    const std::string fields = line.substr(prefix.size());
    const size_t blank = fields.find(' ');
    Check(blank != std::string::npos, "the PPPoE line has a user and a password");
    Check(fields.substr(0, blank) == user, "the PPPoE user reads back");
    Check(fields.substr(blank + 1) == answers.PppoePassword, "the PPPoE password reads back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  SetupAnswers answers;
  for (std::string* field :
       {&answers.HostName, &answers.DomainName, &answers.NameServer, &answers.AdminAddress,
        &answers.TimeZone, &answers.TimeServer, &answers.UpdateUser, &answers.UpdatePassword}) {
    *field = Answer(provider);
  }
  const std::string hash = Answer(provider);
  // amStatic, amDhcp, amPppoe, and a value of no mode, which gets neither extra line.
  answers.Mode = static_cast<AssignmentMode>(provider.ConsumeIntegralInRange(0, 3));
  const bool mask = provider.ConsumeBool();
  DetectedNics nics(provider.ConsumeIntegralInRange<size_t>(0, 12));
  for (std::string& driver : nics) driver = Answer(provider);
  // Also fewer or more card answers than cards.
  answers.Cards.resize(provider.ConsumeIntegralInRange<size_t>(0, nics.size() + 1));
  for (std::string& card : answers.Cards) card = CardAnswer(provider);
  for (std::string* field : {&answers.Gateway, &answers.PppoeUser, &answers.PppoePassword}) {
    *field = Answer(provider);
  }

  const std::vector<std::string> lines = BuildConfigLines(answers, hash, nics, mask);
  Check(lines == Expected(answers, hash, nics, mask), "the configuration layout");
  for (const std::string& line : lines) {
    Check(line.find_first_of("\r\n") == std::string::npos, "a line holds no line end");
  }
  if (!mask) CheckPppoeReadBack(lines, answers);

  const std::vector<std::string> account = BuildUpdateAccountLines(answers);
  Check(account.size() == 2, "the update account is two lines");
  Check(account[0] == "UPDATE_USER=" + answers.UpdateUser, "the update user line");
  Check(account[1] == "UPDATE_PASS=" + answers.UpdatePassword, "the update password line");
  return 0;
}
