#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "answers.h"

// The checks of the interview's answers and the messages of their refusal. The console's questions
// and the answers file both go through these, so that an answer means the same from either. Every
// answer that becomes a configuration line is checked by the configuration format's own rule of
// that line's value (config_values.h): what the interview takes, the reader applies.

/// A refused answer: the question's message, and the format's reason when it says more. An empty
/// Message: the answer is accepted.
struct TRefusal {
  std::string_view Message;
  std::string_view Reason;

  bool Refused() const { return !Message.empty(); }
};

/// The refusal on one line, as the answers file reports it: "Message (reason)".
std::string RefusalLine(const TRefusal& refusal);

/// The reason as a sentence of its own, as the console shows it under the message.
std::string ReasonSentence(std::string_view reason);

/// A question whose answer is one value of a configuration line: the format's rule for it, and the
/// message when it refuses.
struct TAnswerRule {
  std::string_view (*Fault)(std::string_view answer);
  std::string_view ErrorText;
  bool ShowsReason = true;  ///< false where the message says all the reason would
};

extern const TAnswerRule HostNameRule;
extern const TAnswerRule DomainNameRule;
extern const TAnswerRule NameServerRule;
extern const TAnswerRule AdminAddressRule;
extern const TAnswerRule TimeZoneRule;

/// The message of a rule with an empty ErrorText.
inline constexpr std::string_view DefaultErrorText = "Valid input is required.";

inline constexpr size_t MinAdminPasswordLength = 6;
inline constexpr std::string_view AdminPasswordTooShortText =
    "You must specify at least a 6 character password.";
inline constexpr std::string_view EmptyPasswordText = "You must specify a password.";
/// A typed zero byte (Ctrl-@) is refused: it cannot stand in the files, nor in the record that
/// replays them.
inline constexpr std::string_view ZeroBytePasswordText =
    "The password may not contain a zero byte (Ctrl-@).";
inline constexpr std::string_view ZeroByteUserText =
    "The username may not contain a zero byte (Ctrl-@).";
inline constexpr std::string_view InvalidAddressText = "Invalid address specification!";
inline constexpr std::string_view KeywordOnlyOnEth0Text =
    "Only eth0 can be configured using DHCP or PPPoE!";
inline constexpr std::string_view PppoeUserBlankText =
    "The PPPoE user name may not contain blanks or control characters.";
inline constexpr std::string_view PppoePasswordControlText =
    "The PPPoE password may not contain control characters.";
inline constexpr std::string_view TimeServerText =
    "You must supply a valid hostname for the time server.";
inline constexpr std::string_view NotAHashText =
    "not a salted MD5-crypt hash (\"$1$\", 8 salt characters, \"$\" and 22 hash characters)";
inline constexpr std::string_view InvalidDateTimeText =
    "The specified date and time are not valid.";

/// The rule's refusal of an answer (an empty one included), or none.
TRefusal CheckRule(const TAnswerRule& rule, std::string_view answer);

/// The administration password: at least MinAdminPasswordLength characters.
TRefusal CheckAdminPassword(std::string_view password);

/// The update password: not empty.
TRefusal CheckSecondaryPassword(std::string_view password);

/// The answer for card n, lower-cased as the interview stores it (empty: inactive): "dhcp" and
/// "pppoe" only on eth0, otherwise a card's fixed address (ReadCardAddress) or nothing.
TRefusal CheckCardAddress(size_t n, std::string_view lowered);

/// The default gateway alone: a gateway's address (ReadGateway), or nothing.
TRefusal CheckGateway(std::string_view gateway);

/// The default gateway with eth0's stored answer: also another host of eth0's network
/// (GatewayFault), or nothing.
TRefusal CheckGatewayOfEth0(std::string_view gateway, std::string_view eth0Answer);

/// The PPPoE user: not empty, and no blank or control character, which would break the
/// blank-separated "pppoe user" line.
TRefusal CheckPppoeUser(std::string_view user);

/// The PPPoE password: not empty, and no control character, which the "pppoe user" line cannot
/// hold.
TRefusal CheckPppoePassword(std::string_view password);

/// A non-empty time server answer (an empty one takes the built-in server).
TRefusal CheckTimeServer(std::string_view server);

/// The mode that eth0's stored answer gives.
AssignmentMode ModeOfAnswer(std::string_view eth0Answer);

/// Letters A to Z made small, as the card answers are stored.
std::string LowerAsciiLetters(std::string text);
