#include "answers_file.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "password_hash.h"
#include "question_table.h"
#include "questions.h"
#include "validation.h"

namespace {

// Keeps the arithmetic in ClassifyKey far from overflow: eth9999 is the highest card key, and
// eth10000 is an unknown word.
constexpr size_t MaxCardDigits = 4;

// A value waiting for its question, with the line it stood on, counted from 1, so that a later
// check can still point at it.
struct TEntry {
  size_t Line = 0;
  std::string Value;
};

enum TKeyKind : uint8_t { kkFixed, kkCard, kkCardDriver, kkUnknown };

// Card has a meaning for the two card kinds only. The default is kkUnknown, which is what the
// empty returns of ClassifyKey give.
struct TKey {
  TKeyKind Kind = kkUnknown;
  size_t Card = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Tries the fixed keys first, then "eth", a number and an optional "-driver": eth12-driver gives
// kkCardDriver with card 12, while eth and eth1x are unknown. The number is not compared with the
// detected cards here. CheckCards does that, so a well-formed key of an absent card gets a message
// of its own.
TKey ClassifyKey(std::string_view key) {
  if (IsFixedKey(key)) return {kkFixed, 0};
  if (key.substr(0, 3) != "eth") return {};
  std::string_view rest = key.substr(3);
  size_t digits = 0;
  while (digits < rest.size() && IsDigit(rest[digits])) ++digits;
  // Refusing a leading zero leaves one spelling per card; otherwise eth1 and eth01 would pass the
  // duplicate check as two keys.
  if (digits == 0 || digits > MaxCardDigits || (digits > 1 && rest[0] == '0')) return {};
  size_t card = 0;
  for (size_t i = 0; i < digits; ++i) card = card * 10 + static_cast<size_t>(rest[i] - '0');
  rest.remove_prefix(digits);
  if (rest.empty()) return {kkCard, card};
  if (rest == "-driver") return {kkCardDriver, card};
  return {};
}

// What stands in a message for a word that is not a key: the word may be a secret (a password on
// a line of its own looks like any other word), so it is never shown.
constexpr std::string_view NotAKey = "(not a key)";

// Edits (a letter added, dropped, changed, or two neighbours swapped) from a to b, counted up to
// limit + 1.
size_t EditDistance(std::string_view a, std::string_view b, size_t limit) {
  // The difference in length is the least number of edits possible, so such a pair needs no table.
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return limit + 1;
  // Three rows of the distance table suffice: current for the first i letters of a, previous for i
  // - 1, and before for i - 2, which the swap case reads.
  std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t change = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, change});
      // A swap costs one edit on top of the state before both letters: domian against domain gets
      // here at i = 5, j = 5 and yields 1, where two changes would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    // Rotates the rows: previous becomes before, current becomes previous, and the oldest row is
    // overwritten next.
    before.swap(previous);
    previous.swap(current);
  }
  // The last rotation left the finished row in previous.
  return previous[b.size()];
}

// The key that an unknown word is fewest slips of the fingers away from, or empty when none is
// close: one slip from a short key, two from a long one.
std::string_view CloseKey(std::string_view word, const std::vector<std::string>& keys) {
  // A view into keys, so it is valid only as long as that vector stays unchanged.
  std::string_view closest;
  size_t fewest = SIZE_MAX;
  for (const std::string& key : keys) {
    const size_t limit = key.size() < 8 ? 1 : 2;
    const size_t edits = EditDistance(word, key, limit);
    // The strict comparison keeps the earlier key on a tie. For eth1-drvier, eth0-driver is 2
    // edits away and is then beaten by eth1-driver with 1.
    if (edits <= limit && edits < fewest) {
      closest = key;
      fewest = edits;
    }
  }
  return closest;
}

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

std::string CardKey(size_t n) { return "eth" + std::to_string(n); }

std::string CardsTheMachineHas(const DetectedNics& nics) {
  if (nics.empty()) return "no card was detected";
  if (nics.size() == 1) return "it has eth0 only";
  return "it has eth0 to eth" + std::to_string(nics.size() - 1);
}

class TChecker {
 public:
  TChecker(std::string_view text, const DetectedNics& nics) : Nics_(nics) { ReadLines(text); }

  TAnswersCheck Result() {
    CheckQuestions();
    std::stable_sort(Errors_.begin(), Errors_.end(), [](const auto& a, const auto& b) {
      const size_t lineA = a.Line == 0 ? SIZE_MAX : a.Line;
      const size_t lineB = b.Line == 0 ? SIZE_MAX : b.Line;
      return lineA < lineB;
    });
    return {std::move(Given_), std::move(Errors_)};
  }

 private:
  void Error(size_t line, std::string key, std::string_view reason) {
    Errors_.push_back({line, std::move(key), std::string(reason)});
  }

  void ReadLines(std::string_view text) {
    size_t lineNumber = 0;
    while (!text.empty()) {
      ++lineNumber;
      const size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      // Without a further line feed end is npos, and end + 1 would wrap to 0 and loop forever, so
      // the whole rest is dropped instead.
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      ReadLine(lineNumber, line);
    }
  }

  void ReadLine(size_t number, std::string_view line) {
    const size_t first = line.find_first_not_of(" \t");
    // A comment may be indented. It is skipped before the carriage return check, so a DOS line end
    // on a comment is not reported.
    if (first == std::string_view::npos || line[first] == '#') return;
    // A carriage return ends the key as well, so a key without a value on a DOS line is still
    // recognised and named.
    size_t keyEnd = 0;
    while (keyEnd < line.size() && !IsBlankOrTab(line[keyEnd]) && line[keyEnd] != '\r') ++keyEnd;
    const std::string_view key = line.substr(0, keyEnd);
    if (key.empty()) {
      Error(number, "", "the line begins with a blank, not with a key");
      return;
    }
    const bool known = ClassifyKey(key).Kind != kkUnknown;
    // A carriage return would silently become part of a password; a file with DOS line ends is
    // refused line by line instead.
    if (line.back() == '\r') {
      Error(number, known ? std::string(key) : std::string(NotAKey),
            "the line ends with a carriage return (DOS line ends)");
      // The line still counts as the key's: a second line of it is the key given twice.
      if (known) Seen(std::string(key), number, std::nullopt);
      return;
    }
    // An unknown word never reaches Seen: it is not tracked for duplicates, and its message can
    // only suggest a known key.
    if (!known) {
      const std::string_view close = CloseKey(key, KnownKeys());
      Error(number, std::string(NotAKey),
            close.empty() ? std::string("unknown key")
                          : "unknown key (a misspelt " + std::string(close) + "?)");
      return;
    }
    // Only one separator is dropped, so two blanks before dhcp leave a value that starts with a
    // blank. A key alone on its line has the empty value, which its question judges.
    const std::string_view value =
        keyEnd < line.size() ? line.substr(keyEnd + 1) : std::string_view();
    if (value.size() > MaxAnswerLength) {
      Error(number, std::string(key), "longer than the 255 characters of an answer");
      Seen(std::string(key), number, std::nullopt);
      return;
    }
    Seen(std::string(key), number, std::string(value));
  }

  // The keys a file for this machine may hold, in the order a misspelling is matched.
  const std::vector<std::string>& KnownKeys() {
    // Filled at the first unknown word and then reused. The card question is left out because each
    // detected card brings its own two keys.
    if (KnownKeys_.empty()) {
      for (const TQuestion& question : Questions()) {
        if (question.Id != qCards) KnownKeys_.emplace_back(question.Key);
      }
      for (size_t n = 0; n < Nics_.size(); ++n) {
        KnownKeys_.push_back(CardKey(n));
        KnownKeys_.push_back(CardKey(n) + "-driver");
      }
    }
    return KnownKeys_;
  }

  // Records a known key's line. A key given twice answers nothing: which of the two was meant is
  // the operator's to say.
  void Seen(const std::string& key, size_t line, std::optional<std::string> value) {
    // An existing entry is left alone, so a third line of the same key is also reported against
    // the first one.
    auto [it, inserted] = FirstLine_.emplace(key, line);
    if (!inserted) {
      Error(line, key, "given twice (first on line " + std::to_string(it->second) + ")");
      // The value of the first line is withdrawn too, and the mark in Refused_ keeps the question
      // from being called missing.
      Entries_.erase(key);
      Refused_.insert(key);
      return;
    }
    if (!value) {
      Refused_.insert(key);
      return;
    }
    Entries_[key] = {line, std::move(*value)};
  }

  // The key's entry; a key that was refused on its line is neither missing nor answered.
  const TEntry* Find(const std::string& key) const {
    const auto it = Entries_.find(key);
    return it == Entries_.end() ? nullptr : &it->second;
  }
  bool Refused(const std::string& key) const { return Refused_.count(key) != 0; }

  // Stores through the table's member pointer and marks the question answered in one step. Card
  // answers do not pass here; CheckCards fills those.
  void Take(TQuestionId id, std::string value) {
    Given_.Values.*Question(id).Field = std::move(value);
    Given_.Answered.set(id);
  }

  // The entry's value kept as the question's answer when its rule accepts it.
  void Checked(const TQuestion& question, const TEntry& entry) {
    const TRefusal refusal = question.Check != nullptr ? question.Check(entry.Value) : TRefusal{};
    if (refusal.Refused()) {
      Error(entry.Line, std::string(question.Key), RefusalLine(refusal));
      return;
    }
    Take(question.Id, entry.Value);
  }
  void Checked(TQuestionId id, const TEntry& entry) { Checked(Question(id), entry); }

  void CheckQuestions() {
    for (const TQuestion& question : Questions()) {
      const std::string key(question.Key);
      switch (question.Presence) {
        case prRequired:
          if (const TEntry* entry = Find(key)) {
            Checked(question, *entry);
          } else if (!Refused(key)) {
            Error(0, key, "missing");
          }
          break;
        case prOptional:
          // Left out or empty: the empty answer, whose meaning is the question's own.
          if (const TEntry* entry = Find(key)) {
            if (entry->Value.empty()) {
              Take(question.Id, {});
            } else {
              Checked(question, *entry);
            }
          } else if (!Refused(key)) {
            // A refused optional key stays unanswered here instead of silently turning into the
            // empty answer.
            Take(question.Id, {});
          }
          break;
        case prGroup:
          CheckGroup(question.Id);
          break;
      }
    }
  }

  // The questions whose rules span several keys, each group checked at its first question.
  void CheckGroup(TQuestionId id) {
    switch (id) {
      case qAdminPasswordHash:
        CheckAdminPasswordKeys();
        break;
      case qCards:
        CheckCards();
        // Has to follow CheckCards, whose accepted answer for eth0 it reads back.
        CheckCardDependents();
        break;
      case qUpdateUser:
        CheckUpdateAccount();
        break;
      default:
        break;
    }
  }

  void CheckAdminPasswordKeys() {
    const TEntry* clear = Find("admin-password");
    const TEntry* hash = Find("admin-password-hash");
    if (clear != nullptr && hash != nullptr) {
      const TEntry* later = clear->Line > hash->Line ? clear : hash;
      Error(later->Line, later == clear ? "admin-password" : "admin-password-hash",
            "admin-password and admin-password-hash are both given; give one of them");
      return;
    }
    if (clear != nullptr) {
      Checked(qAdminPassword, *clear);
    } else if (hash != nullptr) {
      Checked(qAdminPasswordHash, *hash);
      // Set only once the hash was accepted; a refused hash leaves the flag false.
      if (Given_.Has(qAdminPasswordHash)) Given_.Values.AdminPasswordHashed = true;
    } else if (!Refused("admin-password") && !Refused("admin-password-hash")) {
      Error(0, "admin-password", "missing (or admin-password-hash)");
    }
  }

  void CheckCards() {
    Given_.Values.Cards.assign(Nics_.size(), std::string());
    Given_.CardAnswered.assign(Nics_.size(), false);
    // Keys of cards the machine lacks, in the order of their lines.
    for (const auto& [key, line] : FirstLine_) {
      const TKey kind = ClassifyKey(key);
      if ((kind.Kind == kkCard || kind.Kind == kkCardDriver) && kind.Card >= Nics_.size()) {
        Error(line, key,
              "the machine has no card " + CardKey(kind.Card) + " (" + CardsTheMachineHas(Nics_) +
                  ")");
      }
    }
    for (size_t n = 0; n < Nics_.size(); ++n) {
      const std::string key = CardKey(n);
      bool driverMatches = true;
      if (const TEntry* driver = Find(key + "-driver")) {
        if (driver->Value != Nics_[n]) {
          // The file's value is not shown: it may be anything, terminal controls included.
          Error(driver->Line, key + "-driver",
                "the file is for another driver; the machine's card " + key + " has driver " +
                    Nics_[n]);
          driverMatches = false;
        }
      } else if (Refused(key + "-driver")) {
        driverMatches = false;
      }
      const TEntry* entry = Find(key);
      if (entry == nullptr) {
        if (!Refused(key)) {
          Error(0, key,
                "missing: the machine's card " + key + " (driver " + Nics_[n] + ") has no answer");
        }
        continue;
      }
      const std::string lowered = LowerAsciiLetters(entry->Value);
      if (lowered.empty()) {
        Error(entry->Line, key, "no answer (none marks an inactive card)");
        continue;
      }
      const std::string answer = lowered == "none" ? std::string() : lowered;
      const TRefusal refusal = CheckCardAddress(n, answer);
      if (refusal.Refused()) {
        Error(entry->Line, key, RefusalLine(refusal));
        continue;
      }
      // An answer meant for another card is no answer for this one.
      if (driverMatches) {
        Given_.Values.Cards[n] = answer;
        Given_.CardAnswered[n] = true;
      }
    }
  }

  // eth0's answer when the file gives it.
  std::string_view Eth0Answer() const {
    return Given_.HasCard(0) ? std::string_view(Given_.Values.Cards[0]) : std::string_view();
  }

  // eth0's mode when the file gives it; unknown when eth0 is asked at the console.
  std::optional<AssignmentMode> Eth0Mode() const {
    if (!Given_.HasCard(0)) return std::nullopt;
    return ModeOfAnswer(Given_.Values.Cards[0]);
  }

  void CheckCardDependents() {
    const std::optional<AssignmentMode> mode = Eth0Mode();
    if (mode) Given_.Values.Mode = *mode;
    const bool cards = !Nics_.empty();
    if (const TEntry* gateway = Find("gateway")) {
      if (!cards) {
        Error(gateway->Line, "gateway", "no card was detected, so there is no default gateway");
      } else if (mode && *mode != amStatic) {
        Error(gateway->Line, "gateway",
              "a default gateway is only given when eth0 has a fixed address or is none");
      } else if (const TRefusal refusal = CheckGatewayOfEth0(gateway->Value, Eth0Answer());
                 mode && refusal.Refused()) {
        Error(gateway->Line, "gateway", RefusalLine(refusal));
      } else {
        // With eth0 asked at the console, the cards' step checks the gateway against it.
        Checked(qGateway, *gateway);
      }
    } else if (!Refused("gateway")) {
      Take(qGateway, {});  // no gateway, as an empty answer gives
    }

    for (const TQuestionId id : {qPppoeUser, qPppoePassword}) {
      const std::string key(Question(id).Key);
      const TEntry* entry = Find(key);
      if (entry == nullptr) {
        if (mode == amPppoe && !Refused(key)) Error(0, key, "missing (eth0 is pppoe)");
        continue;
      }
      if (mode && *mode != amPppoe) {
        Error(entry->Line, key, "only given when eth0 is pppoe");
      } else if (!cards) {
        Error(entry->Line, key, "no card was detected, so there is no PPPoE account");
      } else {
        Checked(id, *entry);
      }
    }
  }

  void CheckUpdateAccount() {
    const TEntry* user = Find("update-user");
    const TEntry* password = Find("update-password");
    // With the user refused it is unknown whether an account is wanted, so the password line is
    // not judged either.
    if (user == nullptr && Refused("update-user")) return;
    Take(qUpdateUser, user != nullptr ? user->Value : std::string());
    if (Given_.Values.UpdateUser.empty()) {
      if (password != nullptr) {
        Error(password->Line, "update-password", "only given with an update-user");
      }
      return;
    }
    if (password == nullptr) {
      if (!Refused("update-password"))
        Error(0, "update-password", "missing (an update-user is given)");
      return;
    }
    Checked(qUpdatePassword, *password);
  }

  const DetectedNics& Nics_;
  std::vector<std::string> KnownKeys_;
  // Each known key met, refused ones and those of absent cards included.
  std::map<std::string, size_t> FirstLine_;
  // Keys with a usable value; a key is never here and in Refused_ at once.
  std::map<std::string, TEntry> Entries_;
  std::set<std::string> Refused_;
  TGivenAnswers Given_;
  std::vector<TAnswerError> Errors_;
};

}  // namespace

std::string CheckAnswersFileShape(std::string_view text) {
  // The size comes first, so an oversized text is not searched for a zero byte. Exactly the limit
  // passes.
  if (text.size() > MaxAnswersFileSize) {
    return "too large for an answers file (more than " + std::to_string(MaxAnswersFileSize) +
           " bytes)";
  }
  if (text.find('\0') != std::string_view::npos) return "not a text file (it holds a zero byte)";
  return {};
}

TAnswersCheck CheckAnswersText(std::string_view text, const DetectedNics& nics) {
  return TChecker(text, nics).Result();
}

std::string FormatAnswerError(std::string_view fileName, const TAnswerError& error) {
  std::string line(fileName);
  if (error.Line > 0) line += ":" + std::to_string(error.Line);
  line += ": ";
  if (!error.Key.empty()) line += error.Key + ": ";
  return line + error.Reason;
}

std::vector<std::string> BuildAnswersRecordLines(const SetupAnswers& answers,
                                                 const DetectedNics& nics) {
  std::vector<std::string> lines = {
      "# Brackwall first-boot answers, written by firstrun after its interview.",
      "# firstrun -A FILE replays them on a box with the same cards.",
  };
  for (const TQuestion& question : Questions()) {
    // A question without a Recorded function is never written; for the others that function
    // decides from the answers.
    if (question.Recorded == nullptr || !question.Recorded(answers)) continue;
    if (question.Id == qCards) {
      // With fewer answers than cards, indexing below would run past the end, so no card lines are
      // written at all.
      if (answers.Cards.size() < nics.size()) continue;
      for (size_t n = 0; n < nics.size(); ++n) {
        const std::string& answer = answers.Cards[n];
        // An inactive card is written as none because CheckCards refuses an empty value. The
        // driver line ties the answer to the same kind of card on replay.
        lines.push_back(CardKey(n) + " " + (answer.empty() ? std::string("none") : answer));
        lines.push_back(CardKey(n) + "-driver " + nics[n]);
      }
      continue;
    }
    // One blank is exactly what ReadLine removes, so a value that starts with blanks comes back
    // unchanged.
    lines.push_back(std::string(question.Key) + " " + answers.*question.Field);
  }
  return lines;
}
