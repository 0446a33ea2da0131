/*
 * Turns the faults found by the configuration format's functions into refusals that carry the
 * interview's messages. An empty fault text means no fault, and a default TRefusal means
 * acceptance. Password length and emptiness are tested here directly. The checks keep no state and
 * can run in any order, but a TRefusal holds only views, so the texts behind it must outlive it.
 */
#include "questions.h"

#include "config_values.h"
#include "validation.h"

namespace {

// A TAnswerRule takes a function that returns only the fault, so these two drop the rest of what
// the readers return.
std::string_view NameServerFault(std::string_view text) { return ReadNameServer(text).Fault; }
std::string_view AdminAddressFault(std::string_view text) { return ReadAdminAddress(text).Fault; }

TRefusal Refusal(std::string_view message) { return {message, {}}; }

}  // namespace

// The extern declarations in questions.h give these constants external linkage; without them a
// const at namespace scope would be local to this file.
const TAnswerRule HostNameRule{HostNameFault, "You must specify a valid hostname."};
const TAnswerRule DomainNameRule{DomainNameFault, "You must supply a valid domain name."};
const TAnswerRule NameServerRule{NameServerFault,
                                 "You must specify a valid address for the DNS server"};
const TAnswerRule AdminAddressRule{AdminAddressFault,
                                   "You must supply a valid IP or network address"};
// "not a time zone of the list" says no more than the message does, and the list stands above.
const TAnswerRule TimeZoneRule{TimeZoneFault, "You must supply a valid timezone.", false};

std::string RefusalLine(const TRefusal& refusal) {
  std::string line(refusal.Message);
  if (!refusal.Reason.empty()) line += " (" + std::string(refusal.Reason) + ")";
  return line;
}

// "not a time zone of the list" becomes "Not a time zone of the list."; an empty reason would give
// a lone ".", so WriteRefusal tests for it first.
std::string ReasonSentence(std::string_view reason) {
  std::string sentence(reason);
  if (!sentence.empty() && sentence[0] >= 'a' && sentence[0] <= 'z') {
    sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
  }
  return sentence + ".";
}

TRefusal CheckRule(const TAnswerRule& rule, std::string_view answer) {
  const std::string_view message = rule.ErrorText.empty() ? DefaultErrorText : rule.ErrorText;
  // An empty answer gets the bare message, and the format's rule is not called for it.
  if (answer.empty()) return Refusal(message);
  const std::string_view fault = rule.Fault(answer);
  if (fault.empty()) return {};
  return {message, rule.ShowsReason ? fault : std::string_view()};
}

TRefusal CheckAdminPassword(std::string_view password) {
  return password.size() < MinAdminPasswordLength ? Refusal(AdminPasswordTooShortText) : TRefusal{};
}

TRefusal CheckSecondaryPassword(std::string_view password) {
  return password.empty() ? Refusal(EmptyPasswordText) : TRefusal{};
}

// Needs lower-cased text: "DHCP" would miss the keywords and be read as an address. With n = 1,
// "dhcp" is refused.
TRefusal CheckCardAddress(size_t n, std::string_view lowered) {
  if (lowered == "dhcp" || lowered == "pppoe") {
    return n == 0 ? TRefusal{} : Refusal(KeywordOnlyOnEth0Text);
  }
  if (lowered.empty()) return {};
  const std::string_view fault = ReadCardAddress(lowered).Fault;
  return fault.empty() ? TRefusal{} : TRefusal{InvalidAddressText, fault};
}

TRefusal CheckGateway(std::string_view gateway) {
  if (gateway.empty()) return {};
  const std::string_view fault = ReadGateway(gateway).Fault;
  return fault.empty() ? TRefusal{} : TRefusal{InvalidAddressText, fault};
}

TRefusal CheckGatewayOfEth0(std::string_view gateway, std::string_view eth0Answer) {
  const TRefusal alone = CheckGateway(gateway);
  // An empty gateway also returns here, accepted, so the address dereferenced below comes from a
  // non-empty text without a fault.
  if (alone.Refused() || gateway.empty()) return alone;
  // eth0 gives an address to compare with only in static mode; for "dhcp" or "pppoe" GatewayFault
  // gets null.
  const std::optional<TMaskedAddress> eth0 =
      ModeOfAnswer(eth0Answer) == amStatic ? ReadCardAddress(eth0Answer).Address : std::nullopt;
  const std::string_view fault =
      GatewayFault(*ReadGateway(gateway).Address, eth0 ? &*eth0 : nullptr);
  return fault.empty() ? TRefusal{} : TRefusal{InvalidAddressText, fault};
}

TRefusal CheckPppoeUser(std::string_view user) {
  if (!IsValidInput(user, ikAny, true)) return Refusal(DefaultErrorText);
  return PppoeUserFault(user).empty() ? TRefusal{} : Refusal(PppoeUserBlankText);
}

TRefusal CheckPppoePassword(std::string_view password) {
  if (password.empty()) return Refusal(EmptyPasswordText);
  return PppoePasswordFault(password).empty() ? TRefusal{} : Refusal(PppoePasswordControlText);
}

TRefusal CheckTimeServer(std::string_view server) {
  // Refused here although the question allows it; AskTimeServer returns an empty answer before
  // calling this.
  if (server.empty()) return Refusal(TimeServerText);
  const std::string_view fault = TimeServerFault(server);
  return fault.empty() ? TRefusal{} : TRefusal{TimeServerText, fault};
}

// Everything but the two exact lower-case keywords counts as static, an empty answer included.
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
