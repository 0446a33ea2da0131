/*
 * Turns the answers into the text lines of two files and leaves writing them to the caller. The
 * configuration has a fixed order: ten general lines, then the card lines with at most one route
 * or PPPoE line, then eight service lines.
 */
#include "config_writer.h"

namespace {

// The length is fixed, so the mask does not show how long the password is.
constexpr std::string_view PppoePasswordMask = "********";

}  // namespace

std::vector<std::string> BuildConfigLines(const SetupAnswers& answers, std::string_view adminHash,
                                          const DetectedNics& nics, bool maskPppoePassword) {
  std::vector<std::string> lines = {
      "# Brackwall Firewall Configuration File",
      "config version 2.00",
      "hostname " + answers.HostName,
      "hardware autodetect",
      "domain-name " + answers.DomainName,
      "name-server " + answers.NameServer,
      "clock timezone " + answers.TimeZone,
      "clock server " + answers.TimeServer,
      "password admin " + std::string(adminHash) + " encrypted",
      "password debug " + std::string(adminHash) + " encrypted",
  };

  // Without an answer for every card (or without a card) no card line is written at all.
  const size_t cards = nics.size();
  if (cards > 0 && answers.Cards.size() >= cards) {
    for (size_t n = 0; n < cards; ++n) {
      // An empty answer leaves the card out but keeps the numbering: with answers for cards 0 and
      // 2 only, the lines name eth0 and eth2.
      if (!answers.Cards[n].empty()) {
        lines.push_back("interface eth" + std::to_string(n) + " address " + answers.Cards[n]);
      }
    }
    // Static mode without a gateway writes no route, and a mode other than these two adds nothing.
    if (answers.Mode == amStatic && !answers.Gateway.empty()) {
      lines.push_back("route 0.0.0.0/0 " + answers.Gateway);
    } else if (answers.Mode == amPppoe) {
      lines.push_back("pppoe user " + answers.PppoeUser + " " +
                      (maskPppoePassword ? std::string(PppoePasswordMask) : answers.PppoePassword));
    }
  }

  lines.insert(lines.end(), {
                                "fixup ftp",
                                "fixup irc",
                                "fixup h323",
                                "fixup mms",
                                "ssh server enable",
                                "ssh " + answers.AdminAddress,
                                "http server enable",
                                "http " + answers.AdminAddress,
                            });
  return lines;
}

std::vector<std::string> BuildUpdateAccountLines(const SetupAnswers& answers) {
  return {"UPDATE_USER=" + answers.UpdateUser, "UPDATE_PASS=" + answers.UpdatePassword};
}
