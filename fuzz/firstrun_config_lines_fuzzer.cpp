// The configuration and update-account lines from any answers the line editor can hand over (any
// bytes but the line ends): every line of the file's layout in its place, one interface line per
// answered card in card order, at most one route or PPPoE line, no line end inside a line, and
// the PPPoE account read back from its line as it was given.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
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

// The file's line table, read row by row against the lines built: the oracle walks the output
// as a reader of the format would, and says for each row of the table whether it stands where it
// must. It builds no line list of its own in the builder's way.
class TableReader {
 public:
  explicit TableReader(const std::vector<std::string>& lines) : lines_(lines) {}

  // A row written always: the next line is its text.
  void Always(const std::string& text, std::string_view row) {
    Check(at_ < lines_.size() && lines_[at_] == text, row);
    ++at_;
  }

  // A row written when written holds: the next line is its text then, and no line of its kind
  // (its prefix) stands there otherwise.
  void When(bool written, std::string_view prefix, const std::string& text, std::string_view row) {
    const bool present = at_ < lines_.size() && lines_[at_].rfind(prefix, 0) == 0;
    Check(present == written, row);
    if (!written) return;
    Check(lines_[at_] == text, row);
    ++at_;
  }

  // The interface rows: "interface eth" N " address " written for the cards listed, in order.
  void Interfaces(const std::vector<std::pair<size_t, std::string>>& cards) {
    const std::string prefix = "interface eth";
    std::vector<std::pair<size_t, std::string>> read;
    while (at_ < lines_.size() && lines_[at_].rfind(prefix, 0) == 0) {
      const std::string& line = lines_[at_++];
      const size_t space = line.find(' ', prefix.size());
      Check(space != std::string::npos, "an interface line names its card");
      const std::string number = line.substr(prefix.size(), space - prefix.size());
      Check(!number.empty() && number.size() <= 2 &&
                number.find_first_not_of("0123456789") == std::string::npos &&
                (number.size() == 1 || number[0] != '0'),
            "a card number in decimal without leading zeros");
      Check(line.compare(space, 9, " address ") == 0, "an interface line gives the address");
      read.emplace_back(std::stoul(number), line.substr(space + 9));
    }
    Check(read == cards, "one interface line per answered card, in card order");
  }

  void End() { Check(at_ == lines_.size(), "no line after the last row of the table"); }

 private:
  const std::vector<std::string>& lines_;
  size_t at_ = 0;
};

void CheckTable(const std::vector<std::string>& lines, const SetupAnswers& answers,
                const std::string& hash, const DetectedNics& nics, bool mask) {
  TableReader table(lines);
  table.Always("# Brackwall Firewall Configuration File", "line 1, the title");
  table.Always("config version 2.00", "line 2, the version");
  table.Always("hostname " + answers.HostName, "line 3, the host name");
  table.Always("hardware autodetect", "line 4");
  table.Always("domain-name " + answers.DomainName, "line 5, the domain");
  table.Always("name-server " + answers.NameServer, "line 6, the DNS server");
  table.Always("clock timezone " + answers.TimeZone, "line 7, the time zone");
  table.Always("clock server " + answers.TimeServer, "line 8, the time server");
  table.Always("password admin " + hash + " encrypted", "line 9, the administrator's hash");
  table.Always("password debug " + hash + " encrypted", "line 10, the same hash for debug");
  // The card rows need an answer for every detected card; with fewer answers than cards the
  // interface, route and PPPoE rows are all left out (and without cards there are none).
  const size_t detected = nics.size();
  const bool complete = detected > 0 && answers.Cards.size() >= detected;
  std::vector<std::pair<size_t, std::string>> answered;
  for (size_t n = 0; complete && n < detected; ++n) {
    if (!answers.Cards[n].empty()) answered.emplace_back(n, answers.Cards[n]);
  }
  table.Interfaces(answered);
  table.When(complete && answers.Mode == amStatic && !answers.Gateway.empty(), "route ",
             "route 0.0.0.0/0 " + answers.Gateway, "the route row: a static eth0's gateway");
  table.When(complete && answers.Mode == amPppoe, "pppoe ",
             "pppoe user " + answers.PppoeUser + " " + (mask ? "********" : answers.PppoePassword),
             "the PPPoE row: eth0's account, the password masked on the screen");
  table.Always("fixup ftp", "the ftp fixup");
  table.Always("fixup irc", "the irc fixup");
  table.Always("fixup h323", "the h323 fixup");
  table.Always("fixup mms", "the mms fixup");
  table.Always("ssh server enable", "the ssh server");
  table.Always("ssh " + answers.AdminAddress, "ssh from the administration address");
  table.Always("http server enable", "the http server");
  table.Always("http " + answers.AdminAddress,
               "the last line: http from the administration address");
  table.End();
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
  CheckTable(lines, answers, hash, nics, mask);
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
