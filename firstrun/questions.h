#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "answers.h"
#include "validation.h"

// The checks of the interview's answers and the messages of their refusal. The console's questions
// and the answers file both go through these, so that an answer means the same from either.

/// A question checked by IsValidInput alone: its kind, and the message when it refuses.
struct TAnswerRule {
  InputKind Kind;
  std::string_view ErrorText;
};

inline constexpr TAnswerRule HostNameRule{ikDomainName, "You must specify a valid hostname."};
inline constexpr TAnswerRule DomainNameRule{ikDomainName, "You must supply a valid domain name."};
inline constexpr TAnswerRule NameServerRule{ikAddress,
                                            "You must specify a valid address for the DNS server"};
inline constexpr TAnswerRule AdminAddressRule{ikAddress,
                                              "You must supply a valid IP or network address"};
inline constexpr TAnswerRule TimeZoneRule{ikTimeZone, "You must supply a valid timezone."};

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
inline constexpr std::string_view TimeServerText =
    "You must supply a valid hostname for the time server.";
inline constexpr std::string_view NotAHashText =
    "not a salted MD5-crypt hash (\"$1$\", 8 salt characters, \"$\" and 22 hash characters)";
inline constexpr std::string_view InvalidDateTimeText =
    "The specified date and time are not valid.";

/// An accepted answer gives an empty message; a refused one the interview's message for it.
std::string_view CheckRule(const TAnswerRule& rule, std::string_view answer);

/// The administration password: at least MinAdminPasswordLength characters.
std::string_view CheckAdminPassword(std::string_view password);

/// The PPPoE and update passwords: not empty.
std::string_view CheckSecondaryPassword(std::string_view password);

/// The answer for card n, lower-cased as the interview stores it (empty: inactive): "dhcp" and
/// "pppoe" only on eth0, otherwise an address with an optional mask or nothing.
std::string_view CheckCardAddress(size_t n, std::string_view lowered);

/// The default gateway: an address with an optional mask, or nothing. The console question has no
/// message of its own (it simply asks again); this is the message for the answers file.
std::string_view CheckGateway(std::string_view gateway);

/// The PPPoE user: not empty, and no blank or control character, which would break the
/// blank-separated "pppoe user" line.
std::string_view CheckPppoeUser(std::string_view user);

/// A non-empty time server answer (an empty one takes the built-in server).
std::string_view CheckTimeServer(std::string_view server);

/// The mode that eth0's stored answer gives.
AssignmentMode ModeOfAnswer(std::string_view eth0Answer);

/// Letters A to Z made small, as the card answers are stored.
std::string LowerAsciiLetters(std::string text);
