// Any text as an answers file, on zero to three detected cards: every answer the check hands over
// is one the interview's own rules accept (restated here from the validator), every cross-answer
// rule holds between them, no refusal of a secret key's line carries anything of its value, the
// errors are in line order within the file, a file that answers everything replays through its
// record to the same answers, and the configuration it makes is one the reader applies: read
// without an error, planned as a box that is not closed.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "answers_file.h"
#include "config_format.h"
#include "config_writer.h"
#include "fuzz_check.h"
#include "password_hash.h"
#include "plan.h"
#include "question_table.h"
#include "questions.h"
#include "validation.h"

namespace {

// The input decides how many of these, from the front, count as detected: with two cards, eth0 is
// "e100" and eth1 is "8139too". The upper bound drawn in the entry point must not exceed this
// list's size, as it is added to begin().
const std::vector<std::string> Drivers = {"e100", "8139too", "tulip"};

// Only the keys listed here have their refusals held to IsValueFreeReason, so a new key with a
// secret value must be added here too.
bool IsSecretKey(std::string_view key) {
  return key == "admin-password" || key == "admin-password-hash" || key == "pppoe-password" ||
         key == "update-password";
}

// What a refusal of a secret key's line may say: fixed texts and line numbers, nothing else.
bool IsValueFreeReason(std::string_view reason) {
  // The match is exact, so a reason reworded in the checker fails here until this set has the same
  // text. The set holds views and lives for the whole run, so the texts must live as long.
  static const std::set<std::string_view> fixed = {
      AdminPasswordTooShortText,
      EmptyPasswordText,
      PppoePasswordControlText,
      "not a salted MD5-crypt hash (\"$1$\", 8 salt characters, \"$\" and 22 hash characters)",
      "admin-password and admin-password-hash are both given; give one of them",
      "the line ends with a carriage return (DOS line ends)",
      "longer than the 255 characters of an answer",
      "only given when eth0 is pppoe",
      "no card was detected, so there is no PPPoE account",
      "only given with an update-user",
      "missing (or admin-password-hash)",
      "missing (eth0 is pppoe)",
      "missing (an update-user is given)",
  };
  if (fixed.count(reason) != 0) return true;
  constexpr std::string_view twice = "given twice (first on line ";
  if (reason.substr(0, twice.size()) != twice || reason.back() != ')') return false;
  for (char c : reason.substr(twice.size(), reason.size() - twice.size() - 1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The keys of the format: its fixed ones, and "ethN" or "ethN-driver" with N of one to four digits
// and no leading zero.
bool IsKeyOfTheFormat(std::string_view key) {
  static const std::set<std::string_view> fixed = {
      "hostname",    "domain",     "dns-server",     "admin-password", "admin-password-hash",
      "gateway",     "pppoe-user", "pppoe-password", "admin-address",  "timezone",
      "time-server", "date-time",  "update-user",    "update-password"};
  if (fixed.count(key) != 0) return true;
  if (key.substr(0, 3) != "eth") return false;
  std::string_view rest = key.substr(3);
  constexpr std::string_view driver = "-driver";
  // The size must be strictly greater, so that a number remains before the suffix. "eth2-driver"
  // leaves "2", while "eth-driver" keeps "-driver" whole and fails the length test below.
  if (rest.size() > driver.size() && rest.substr(rest.size() - driver.size()) == driver) {
    rest.remove_suffix(driver.size());
  }
  if (rest.empty() || rest.size() > 4 || (rest.size() > 1 && rest[0] == '0')) return false;
  return std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What may be said of a word that is not a key: fixed texts, and the key it is close to.
bool IsWordFreeReason(std::string_view reason) {
  if (reason == "unknown key" || reason == "the line ends with a carriage return (DOS line ends)") {
    return true;
  }
  constexpr std::string_view head = "unknown key (a misspelt ";
  constexpr std::string_view tail = "?)";
  // The size test runs first: it demands at least one character between head and tail, and keeps
  // the subtractions here and below from wrapping. "unknown key (a misspelt hostname?)" leaves
  // "hostname", which must itself be a key.
  if (reason.size() <= head.size() + tail.size() || reason.substr(0, head.size()) != head ||
      reason.substr(reason.size() - tail.size()) != tail) {
    return false;
  }
  return IsKeyOfTheFormat(reason.substr(head.size(), reason.size() - head.size() - tail.size()));
}

// The answer the file gave for a question, or null.
const std::string* Answer(const TGivenAnswers& given, TQuestionId id) {
  // Null means the question was not answered; a pointer to an empty string means it was answered
  // with nothing, and the checks below treat the two differently. The pointer leads into given and
  // is good only as long as that object.
  return given.Has(id) ? &(given.Values.*Question(id).Field) : nullptr;
}

// This runs on files with errors too, so an answer may be absent, and a rule between two answers
// has to allow for the other one being unknown.
void CheckGiven(const TGivenAnswers& given, const DetectedNics& nics) {
  const auto* hostName = Answer(given, qHostName);
  const auto* domainName = Answer(given, qDomainName);
  const auto* nameServer = Answer(given, qNameServer);
  const auto* adminPassword = Answer(given, qAdminPassword);
  const auto* adminPasswordHash = Answer(given, qAdminPasswordHash);
  if (hostName) Check(IsValidInput(*hostName, ikDomainName, true), "host name");
  if (domainName) Check(IsValidInput(*domainName, ikDomainName, true), "domain");
  if (nameServer) Check(IsValidInput(*nameServer, ikAddress, true), "DNS server");
  if (adminPassword) Check(adminPassword->size() >= 6, "admin password length");
  if (adminPasswordHash) Check(IsSaltedMd5Crypt(*adminPasswordHash), "hash shape");
  Check(!(adminPassword && adminPasswordHash), "one admin password");
  Check(given.CardAnswered.size() == nics.size(), "one answer slot per card");
  for (size_t n = 0; n < given.CardAnswered.size(); ++n) {
    if (!given.HasCard(n)) continue;
    const std::string& answer = given.Values.Cards[n];
    Check(LowerAsciiLetters(answer) == answer, "card answers lower-cased");
    // The keywords are compared in lower case only, which the check above makes sufficient. They
    // are accepted for card 0 alone: "dhcp" for eth1 fails.
    const bool keyword = answer == "dhcp" || answer == "pppoe";
    Check(keyword ? n == 0 : IsValidInput(answer, ikAddress, false), "card answer");
  }
  const bool eth0Given = given.HasCard(0);
  const std::string eth0 = eth0Given ? given.Values.Cards[0] : "";
  const auto* gateway = Answer(given, qGateway);
  if (gateway && !gateway->empty()) {
    Check(IsValidInput(*gateway, ikAddress, true), "gateway");
    // Without an answer for eth0 its mode is unknown, so a gateway is let through as long as there
    // is a card. An empty gateway is not held to this rule at all.
    Check(!nics.empty() && (!eth0Given || (eth0 != "dhcp" && eth0 != "pppoe")),
          "gateway only in the static mode");
  }
  const auto* pppoeUser = Answer(given, qPppoeUser);
  const auto* pppoePassword = Answer(given, qPppoePassword);
  for (const auto* item : {pppoeUser, pppoePassword}) {
    // Unlike the gateway, a PPPoE answer counts as soon as it is given, even if empty.
    if (item) Check(!nics.empty() && (!eth0Given || eth0 == "pppoe"), "PPPoE only with PPPoE");
  }
  if (pppoeUser) Check(!pppoeUser->empty() && !HoldsBlankOrControl(*pppoeUser), "PPPoE user");
  if (pppoePassword) Check(!pppoePassword->empty(), "PPPoE password");
  const auto* adminAddress = Answer(given, qAdminAddress);
  if (adminAddress) Check(IsValidInput(*adminAddress, ikAddress, true), "admin addr");
  const auto* timeZone = Answer(given, qTimeZone);
  if (timeZone) Check(IsValidInput(*timeZone, ikTimeZone, true), "timezone");
  const auto* timeServer = Answer(given, qTimeServer);
  if (timeServer && !timeServer->empty()) {
    Check(TimeServerFault(*timeServer).empty(), "time server");
  }
  const auto* dateTime = Answer(given, qDateTime);
  if (dateTime && !dateTime->empty()) {
    Check(ParseDateTime(*dateTime).has_value(), "date and time");
  }
  const auto* updateUser = Answer(given, qUpdateUser);
  const auto* updatePassword = Answer(given, qUpdatePassword);
  if (updatePassword) {
    Check(updateUser && !updateUser->empty(), "update password only with a user");
    Check(!updatePassword->empty(), "update password");
  }
}

// The interview's stored form of complete given answers, as RunInterview keeps them.
SetupAnswers Complete(const TGivenAnswers& given, const DetectedNics& nics) {
  // Expects answers from a file without errors. The mode has to be set before the clearing below,
  // which depends on it: "dhcp" for eth0 empties the gateway and both PPPoE fields.
  SetupAnswers answers = given.Values;
  // The field must hold a hash from here on, since the entry point passes it to BuildConfigLines
  // as one. A plain password is therefore replaced by a fixed text of the right shape: "$1$", 8
  // salt characters, "$" and 22 hash characters.
  if (!given.Has(qAdminPasswordHash)) answers.AdminPassword = "$1$abcdefgh$abcdefghijklmnopqrstuv";
  if (answers.TimeServer.empty()) answers.TimeServer = "ntp.example";
  answers.DateTime.clear();
  // Cards[0] is read only when a card was detected; with none the mode is static.
  answers.Mode = nics.empty() ? amStatic : ModeOfAnswer(answers.Cards[0]);
  if (answers.Mode != amStatic) answers.Gateway.clear();
  if (answers.Mode != amPppoe) {
    answers.PppoeUser.clear();
    answers.PppoePassword.clear();
  }
  return answers;
}

// DateTime is not compared, and Complete empties it on both sides anyway. A field added to
// SetupAnswers is not covered by the replay check until it is added here.
bool SameAnswers(const SetupAnswers& a, const SetupAnswers& b) {
  return a.HostName == b.HostName && a.DomainName == b.DomainName && a.NameServer == b.NameServer &&
         a.AdminPassword == b.AdminPassword && a.Cards == b.Cards && a.Mode == b.Mode &&
         a.Gateway == b.Gateway && a.PppoeUser == b.PppoeUser &&
         a.PppoePassword == b.PppoePassword && a.AdminAddress == b.AdminAddress &&
         a.TimeZone == b.TimeZone && a.TimeServer == b.TimeServer && a.UpdateUser == b.UpdateUser &&
         a.UpdatePassword == b.UpdatePassword;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  // The provider takes integers from the end of the input, so the answers text is the input's
  // front and a plain answers file works as a seed. Its last byte, modulo 4, picks the card count:
  // a final line feed (10) gives two cards.
  const DetectedNics nics(Drivers.begin(),
                          Drivers.begin() + provider.ConsumeIntegralInRange<size_t>(0, 3));
  const std::string text = provider.ConsumeRemainingBytesAsString();

  const TAnswersCheck check = CheckAnswersText(text, nics);
  // Done before the errors are looked at, so that the good answers of a refused file are checked
  // as well.
  CheckGiven(check.Given, nics);

  // One more than the line feeds, so that a last line without one is counted: "a\nb" has two
  // lines.
  const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  size_t previous = 0;
  bool unlined = false;
  for (const TAnswerError& error : check.Errors) {
    Check(!error.Reason.empty(), "every error has a reason");
    Check(error.Line <= lines, "errors name lines of the file");
    if (error.Line == 0) {
      unlined = true;
    } else {
      Check(!unlined && error.Line >= previous, "errors in line order, unanswered ones last");
      previous = error.Line;
    }
    if (IsSecretKey(error.Key)) Check(IsValueFreeReason(error.Reason), "no secret in a reason");
    for (char c : error.Key + error.Reason) {
      // Bytes above 0x7f fail whether char is signed or not: they are either below the blank or
      // above the tilde.
      Check(c >= ' ' && c <= '~', "nothing but printable text in an error");
    }
    Check(error.Key.empty() || error.Key == "(not a key)" || IsKeyOfTheFormat(error.Key),
          "a word is shown only when it is a key");
    if (error.Key == "(not a key)") Check(IsWordFreeReason(error.Reason), "no word in a reason");
  }

  // From here on the file is complete, which Complete and the replay rely on.
  if (!check.Errors.empty()) return 0;
  const SetupAnswers answers = Complete(check.Given, nics);
  std::string record;
  for (const std::string& line : BuildAnswersRecordLines(answers, nics)) record += line + "\n";
  const TAnswersCheck replayed = CheckAnswersText(record, nics);
  Check(replayed.Errors.empty(), "a record of complete answers is itself complete");
  // The replayed answers go through Complete as well, so that both sides have their mode, time
  // server and cleared fields set by the same rules before they are compared.
  Check(SameAnswers(Complete(replayed.Given, nics), answers),
        "the record replays to the same answers");

  std::string config;
  for (const std::string& line : BuildConfigLines(answers, answers.AdminPassword, nics)) {
    config += line + "\n";
  }
  const TConfigParse parsed = ParseConfig(config);
  Check(parsed.Ok(), "what the file's checks accept, the reader reads without an error");
  Check(!PlanConfiguration(parsed).Closed, "and plans a box that is not closed");
  return 0;
}
