/*
 * Judges single answers by fixed rules, giving an empty view when one is accepted and otherwise
 * the message to show, and turns answer text into its mode or into lower case.
 */
#include "questions.h"

std::string_view CheckRule(const TAnswerRule& rule, std::string_view answer) {
  if (IsValidInput(answer, rule.Kind, true)) return {};
  return rule.ErrorText.empty() ? DefaultErrorText : rule.ErrorText;
}

std::string_view CheckAdminPassword(std::string_view password) {
  return password.size() < MinAdminPasswordLength ? AdminPasswordTooShortText : std::string_view();
}

std::string_view CheckSecondaryPassword(std::string_view password) {
  return password.empty() ? EmptyPasswordText : std::string_view();
}

// Expects lower case: "DHCP" would miss the keywords and be tested as an address. On card 0 "dhcp"
// passes; on card 1 it gets KeywordOnlyOnEth0Text.
std::string_view CheckCardAddress(size_t n, std::string_view lowered) {
  if (lowered == "dhcp" || lowered == "pppoe") {
    return n == 0 ? std::string_view() : KeywordOnlyOnEth0Text;
  }
  return IsValidInput(lowered, ikAddress, false) ? std::string_view() : InvalidAddressText;
}

std::string_view CheckGateway(std::string_view gateway) {
  return IsValidInput(gateway, ikAddress, false) ? std::string_view() : InvalidAddressText;
}

std::string_view CheckPppoeUser(std::string_view user) {
  // Tested first, so an empty user gets the default message and not the one about blanks.
  if (!IsValidInput(user, ikAny, true)) return DefaultErrorText;
  return HoldsBlankOrControl(user) ? PppoeUserBlankText : std::string_view();
}

std::string_view CheckTimeServer(std::string_view server) {
  return IsValidInput(server, ikDomainName, true) ? std::string_view() : TimeServerText;
}

// Does not validate: whatever is not one of the two lowered keywords counts as static, a malformed
// address included.
AssignmentMode ModeOfAnswer(std::string_view eth0Answer) {
  if (eth0Answer == "dhcp") return amDhcp;
  if (eth0Answer == "pppoe") return amPppoe;
  return amStatic;
}

std::string LowerAsciiLetters(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}
