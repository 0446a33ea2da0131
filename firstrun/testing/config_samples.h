/*
 * Supplies one fixed set of answers and the configuration lines they should produce. Expected
 * joins Head, the lines a test passes as middle, and Tail. The values of SampleAnswers are
 * repeated literally in Head and Tail, so a change to one needs the same change in the other.
 */
#pragma once

#include <string>
#include <vector>

#include "answers.h"

// The answers of the configuration writer's tests and the file they give.

inline const std::string Hash = "$1$abcdefgh$0123456789ABCDEFGHIJKL";

// Cards, PPPoE and the update account keep their defaults; tests that need them add them.
inline SetupAnswers SampleAnswers() {
  SetupAnswers answers;
  answers.HostName = "fw1";
  answers.DomainName = "example.org";
  answers.NameServer = "10.0.0.53";
  answers.AdminPassword = "secret1";
  answers.AdminAddress = "192.168.1.0/24";
  answers.TimeZone = "pst";
  answers.TimeServer = "time.example.org";
  return answers;
}

// The order counts, since the result is compared as a whole.
inline std::vector<std::string> Head(const std::string& hash) {
  return {
      "# Brackwall Firewall Configuration File",
      "config version 2.00",
      "hostname fw1",
      "hardware autodetect",
      "domain-name example.org",
      "name-server 10.0.0.53",
      "clock timezone pst",
      "clock server time.example.org",
      "password admin " + hash + " encrypted",
      "password debug " + hash + " encrypted",
  };
}

// The ssh and http lines repeat the AdminAddress of SampleAnswers.
inline const std::vector<std::string> Tail = {
    "fixup ftp",         "fixup irc",          "fixup h323",         "fixup mms",
    "ssh server enable", "ssh 192.168.1.0/24", "http server enable", "http 192.168.1.0/24",
};

// The middle holds what depends on the cards. Three such lines give 10 + 3 + 8 = 21.
inline std::vector<std::string> Expected(const std::string& hash,
                                         const std::vector<std::string>& middle) {
  std::vector<std::string> lines = Head(hash);
  lines.insert(lines.end(), middle.begin(), middle.end());
  lines.insert(lines.end(), Tail.begin(), Tail.end());
  return lines;
}
