#pragma once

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
};

/// Driver names of the detected network cards; entry N stands for interface ethN.
using DetectedNics = std::vector<std::string>;

/// One address answer per card, then the default gateway (static) or PPPoE user and password.
using InterfaceAnswers = std::vector<std::string>;

/// How eth0 gets its address.
enum AssignmentMode : int { amStatic = 0, amDhcp = 1, amPppoe = 2 };
