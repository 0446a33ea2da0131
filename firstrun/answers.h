#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

/// How eth0 gets its address.
enum AssignmentMode : int { amStatic = 0, amDhcp = 1, amPppoe = 2 };

/// The interview's answers, held until the files are written. All fields start empty. Each
/// question of the question table keeps its answer in one of these fields.
struct SetupAnswers {
  std::string HostName;
  std::string DomainName;
  std::string NameServer;
  /// In clear as typed, or the hash (AdminPasswordHashed): an answers file may give either, and
  /// WriteConfiguration leaves the hash here.
  std::string AdminPassword;
  bool AdminPasswordHashed = false;
  /// One answer per detected card, entry N for ethN, lower-cased: an address with an optional
  /// mask, "dhcp" or "pppoe" (eth0 only), or empty for an inactive card.
  std::vector<std::string> Cards;
  AssignmentMode Mode = amStatic;  ///< eth0's, as its answer gives it
  std::string Gateway;             ///< with Mode amStatic; empty for no default route
  std::string PppoeUser;           ///< with Mode amPppoe
  std::string PppoePassword;       ///< with Mode amPppoe
  std::string AdminAddress;
  std::string TimeZone;
  std::string TimeServer;  ///< the built-in one when the answer was empty
  std::string DateTime;    ///< an answers file's date and time; empty leaves the clock alone
  std::string UpdateUser;  ///< empty for no update account
  std::string UpdatePassword;
};

/// Driver names of the detected network cards; entry N stands for interface ethN.
using DetectedNics = std::vector<std::string>;

/// The questions, in the order the interview asks them and the record holds them.
enum TQuestionId : uint8_t {
  qHostName,
  qDomainName,
  qNameServer,
  qAdminPassword,
  qAdminPasswordHash,
  qCards,  ///< one answer per card, with its driver pinned
  qGateway,
  qPppoeUser,
  qPppoePassword,
  qAdminAddress,
  qTimeZone,
  qTimeServer,
  qDateTime,
  qUpdateUser,
  qUpdatePassword,
  qQuestionCount
};

/// The answers that an answers file gave: the values in the interview's own record, in the form
/// the interview stores them, and which questions they answer. The interview asks only the rest.
struct TGivenAnswers {
  SetupAnswers Values;
  std::bitset<qQuestionCount> Answered;
  std::vector<bool> CardAnswered;  ///< per detected card

  bool Has(TQuestionId question) const { return Answered.test(question); }
  bool HasCard(size_t n) const { return n < CardAnswered.size() && CardAnswered[n]; }
};
