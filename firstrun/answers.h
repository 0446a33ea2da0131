#pragma once

#include <optional>
#include <string>
#include <vector>

/// The interview's answers, held until both files are written. All fields start empty.
struct SetupAnswers {
  std::string HostName;
  std::string DomainName;
  std::string NameServer;
  std::string AdminPassword;
  std::string AdminAddress;
  std::string TimeZone;
  std::string TimeServer;
  std::string UpdateUser;
  std::string UpdatePassword;
  /// AdminPassword holds the hash already (taken from an answers file), not the password.
  bool AdminPasswordHashed = false;
};

/// Driver names of the detected network cards; entry N stands for interface ethN.
using DetectedNics = std::vector<std::string>;

/// One address answer per card, then the default gateway (static) or PPPoE user and password.
using InterfaceAnswers = std::vector<std::string>;

/// How eth0 gets its address.
enum AssignmentMode : int { amStatic = 0, amDhcp = 1, amPppoe = 2 };

/// The answers that an answers file gave, question by question: a value only where the file holds
/// an acceptable answer, in the form the interview stores it. The interview asks only the rest.
struct TGivenAnswers {
  std::optional<std::string> HostName;
  std::optional<std::string> DomainName;
  std::optional<std::string> NameServer;
  std::optional<std::string> AdminPassword;       ///< in clear
  std::optional<std::string> AdminPasswordHash;   ///< as the configuration stores it
  std::vector<std::optional<std::string>> Cards;  ///< per detected card, lower-cased; "" inactive
  std::optional<std::string> Gateway;             ///< "" for none
  std::optional<std::string> PppoeUser;
  std::optional<std::string> PppoePassword;
  std::optional<std::string> AdminAddress;
  std::optional<std::string> TimeZone;
  std::optional<std::string> TimeServer;  ///< "" for the built-in one
  std::optional<std::string> DateTime;    ///< "" leaves the clock alone
  std::optional<std::string> UpdateUser;  ///< "" for no update account
  std::optional<std::string> UpdatePassword;
};
