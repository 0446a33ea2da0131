/*
 * Joins each question's key, field, rule, dialogue and conditions in one constant table, with the
 * dialogues and small predicates that its rows point to. A dialogue writes its texts, loops until
 * the answer is accepted and returns it for the caller to keep; the follow-up functions read or
 * change context.Answers, so they must run after that. Row order matters, because conditions such
 * as NotHashed and WithUpdateUser read what earlier rows produced. The cards' row differs: it has
 * no field, and its dialogue hands context.Answers to AssignInterfaces.
 */
#include "question_table.h"

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "build_settings.h"
#include "console.h"
#include "interfaces.h"
#include "interview.h"
#include "password_hash.h"
#include "prompt.h"
#include "questions.h"
#include "validation.h"

namespace {

// One paragraph without line ends, since WrapParagraph chooses the breaks. Each piece but the last
// ends in a blank, or the joined literals would run two words together. A quote character added
// here would suspend the breaks until its partner.
constexpr std::string_view RemoteAdminText =
    "A remote address or network should be specified that will have permission to access this "
    "machine from network. This address should be specified in the form 123.123.123.123[/24], "
    "where the /24 can be used to specify the number of bits in a subnet mask. If no subnet mask "
    "is specified, the address will be treated as a host address. If you want to use any of the "
    "remote administration utilities to control this firewall, you will need to specify the "
    "address of the computer that will be running them.";

void WriteLines(Console& console, std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) WriteLine(console, line);
}

// The empty line comes only after an accepted answer and sets off the next question; PromptChecked
// writes its own after a refusal.
std::string AskChecked(Console& console, std::string_view prompt, const TAnswerRule& rule) {
  std::string answer = PromptChecked(console, prompt, rule);
  WriteLine(console, "");
  return answer;
}

// HostNameRule brings both the test and the message of its refusal, and CheckHostName uses the
// same object for the table's Check column, so the two cannot drift apart.
std::string AskHostName(TAskContext& context) {
  return AskChecked(context.Terminal, "Enter the hostname for this system: ", HostNameRule);
}

std::string AskDomainName(TAskContext& context) {
  return AskChecked(context.Terminal, "Enter the domain name for this system: ", DomainNameRule);
}

std::string AskNameServer(TAskContext& context) {
  return AskChecked(context.Terminal, "Enter a DNS server address: ", NameServerRule);
}

// The password comes back as typed, not hashed, and AdminPasswordHashed is left as it was. Check
// stays null because MinLength already applies the limit of CheckAdminPassword: "abcde" has 5
// characters and is refused before the confirmation is asked.
std::string AskAdminPassword(TAskContext& context) {
  WriteLines(context.Terminal,
             {"An initial administration password needs to be specified for console or",
              "remote access to this device."});
  return AskPasswordTwice(context.Terminal, {.Prompt = "Enter an administration password: ",
                                             .MinLength = MinAdminPasswordLength,
                                             .TooShortText = AdminPasswordTooShortText,
                                             .EmptyLineBeforePrompt = true});
}

// The string returned is empty on every path, as the cards' row has no field to keep it in.
// context.Cards must be set before this runs; it is dereferenced at once.
std::string AskNetworkCards(TAskContext& context) {
  const TCardDetection& cards = *context.Cards;
  if (!cards.Detected) return {};
  // Detected being false ends the step silently above; only a detection with an empty card list
  // tells the operator to configure the interfaces by hand.
  if (cards.Nics.empty()) {
    WriteLines(context.Terminal,
               {"Brackwall was unable to automatically detect your network cards. You will need",
                "to add the necessary interface configuration directives manually."});
    return {};
  }
  AssignInterfaces(context.Terminal, cards.Nics, context.Answers, context.Given);
  return {};
}

std::string AskAdminAddress(TAskContext& context) {
  Console& console = context.Terminal;
  WriteLine(console, "");
  console.Write(WrapParagraph(RemoteAdminText));
  // WrapParagraph has already ended its last line, so these two calls give two empty lines before
  // the prompt.
  WriteLine(console, "");
  WriteLine(console, "");
  std::string address = PromptChecked(console, "Enter Address: ", AdminAddressRule);
  WriteLine(console, "");
  return address;
}

// The ", " between names gives WrapParagraph blanks to break at. Two names A and B become "A, B",
// with no separator at either end, and an empty list gives an empty string.
std::string TimeZoneListText() {
  std::string list;
  for (size_t i = 0; i < TimeZoneNames.size(); ++i) {
    if (i > 0) list += ", ";
    list += TimeZoneNames[i];
  }
  return list;
}

// The list is printed before the first prompt only; a refused answer repeats the prompt and leaves
// the list standing above it.
std::string AskTimeZone(TAskContext& context) {
  Console& console = context.Terminal;
  WriteLines(console,
             {"In order for the IPSEC subsystem to work properly, the firewalls that make up",
              "a VPN network need to have the proper date and time for certificate creation.",
              "To ensure that your firewalls' clocks are in sync, you should specify the",
              "timezone for this firewall and a time server to retrieve the correct time from.",
              "The available timezones are listed here, please enter your timezone as shown.", ""});
  console.Write(WrapParagraph(TimeZoneListText()));
  WriteLine(console, "");
  WriteLine(console, "");
  std::string timeZone = PromptChecked(console, "Enter Timezone: ", TimeZoneRule);
  WriteLine(console, "");
  return timeZone;
}

// Has a loop of its own instead of PromptChecked, because CheckRule refuses an empty answer and
// here the empty answer is the way to take the server shown in brackets.
std::string AskTimeServer(TAskContext& context) {
  Console& console = context.Terminal;
  WriteLines(console,
             {"A timeserver should be specified to sync all firewall times to. This will ensure",
              "that IPSEC certificate creation and expiry times are valid and log data is",
              "properly timestamped. This server can be any host that is running the time",
              "server protocol. If you do not have a pefered server, you can use the default."});
  const std::string prompt = "Time server [" + std::string(DefaultTimeServer) + "]: ";
  for (;;) {
    WriteLine(console, "");
    std::string server = Ask(console, prompt);
    // Must come before CheckTimeServer, which refuses an empty text. The empty answer is returned
    // as it is; TakeDefaultTimeServer fills in the name once it is kept.
    if (server.empty()) return server;
    const TRefusal refusal = CheckTimeServer(server);
    if (!refusal.Refused()) return server;
    WriteRefusal(console, refusal);
  }
}

// An empty answer takes the built-in server, from the console as from a file.
void TakeDefaultTimeServer(TAskContext& context) {
  if (context.Answers.TimeServer.empty()) context.Answers.TimeServer = DefaultTimeServer;
}

// Asks until the operator accepts the clock shown; every accepted date sets the clock at once.
// The answer kept is the empty one: the clock is set already.
std::string AskDateTime(TAskContext& context) {
  Console& console = context.Terminal;
  // Env may be null in a TAskContext made for other questions; this dialogue needs it for both
  // reading and setting the clock.
  const TInterviewEnv& env = *context.Env;
  WriteLine(console, "");
  WriteLines(console,
             {"In order to generate the initial set of x.509 certificates for this firewall,",
              "the system date and time need to be accurate. Please verify the following date",
              "and time are correct. If they are, simply press enter to use to current date",
              "and time. If you need to change this value, please supply the correct date and",
              "time in the format: MM/DD/YYYY HH:MM:SS"});
  for (;;) {
    WriteLine(console, "");
    // The clock is read anew in each round, so after a change the operator sees the time now in
    // force and confirms that one.
    WriteLine(console, "The current system date and time: " + ShowCurrentDateTime(env.LocalNow()));
    WriteLine(console, "");
    WriteLine(console,
              "Please enter the correct date and time or press enter to accept the value shown.");
    std::string answer = Ask(console, "New date time: ");
    // The only way out of the loop: a valid date sets the clock and goes round again, and an
    // invalid one goes round with a message.
    if (answer.empty()) return answer;
    if (std::optional<TDateTime> value = ParseDateTime(answer)) {
      // The operator types the clock's own digits: no timezone offset is applied.
      const std::string refused = env.SetClock(DateTimeToEpochSeconds(*value));
      // An empty string from SetClock means there is nothing to report; any other text is worked
      // into the sentence below as the cause.
      if (!refused.empty()) {
        // The interview goes on: the system clock is set for this run of the appliance.
        WriteLine(console, "");
        WriteLines(console,
                   {"The hardware clock refused the new time: " + refused + ".",
                    "The system clock is set, but the time is lost at the next power-up."});
      }
    } else {
      WriteLine(console, "");
      WriteLine(console, InvalidDateTimeText);
    }
  }
}

// A file's date and time set the clock without a word, as a typed one does.
void SetClockFromAnswer(TAskContext& context) {
  // A text that does not parse leaves the clock alone. The empty answer kept by AskDateTime relies
  // on this, since the clock was set during the dialogue.
  if (std::optional<TDateTime> value = ParseDateTime(context.Answers.DateTime)) {
    context.Env->SetClock(DateTimeToEpochSeconds(*value));
  }
}

// Changes a first letter from a to z and nothing else, whatever the locale: "example.org" becomes
// "Example.org", while a leading digit or an empty text stays as it is.
std::string CapitalizedFirstLetter(std::string_view text) {
  std::string result(text);
  if (!result.empty() && result[0] >= 'a' && result[0] <= 'z') {
    result[0] = static_cast<char>(result[0] - 'a' + 'A');
  }
  return result;
}

// Any text without a zero byte is accepted, even an empty one, which means that no account is
// given. This matches the null Check of the row.
std::string AskUpdateUser(TAskContext& context) {
  Console& console = context.Terminal;
  WriteLine(console, "");
  WriteLine(console, "In order to obtain updates from the official " +
                         CapitalizedFirstLetter(MakerWebDomain) + " update FTP server");
  WriteLines(console,
             {"you will need to specify your subscription account username and password. This ",
              "authentication information is the same that you use to log into the"});
  WriteLine(console, std::string(ProductWebDomain) +
                         " web site or the Morvane Customer services site.  If you have");
  WriteLine(console, "purchased this product but do not have subscription service access, please ");
  WriteLine(console, "email " + std::string(SupportEmail) + ".");
  WriteLine(console, "");
  std::string user = Ask(console, "Enter username: ");
  while (user.find('\0') != std::string::npos) {
    WriteLine(console, ZeroByteUserText);
    WriteLine(console, "");
    user = Ask(console, "Enter username: ");
  }
  // The empty name still ends the question. WithUpdateUser is then false, so the password question
  // does not apply and neither answer is recorded.
  if (user.empty()) {
    WriteLine(console, "");
    WriteLines(console,
               {"Your update account information has not been saved. You will be asked for it ",
                "again if you use the update option from the main menu."});
  }
  return user;
}

// MinLength keeps its default of 1, so only an empty password is refused, with the same message as
// in CheckSecondaryPassword.
std::string AskUpdatePassword(TAskContext& context) {
  return AskPasswordTwice(context.Terminal, {.Prompt = "Enter update password: ",
                                             .TooShortText = EmptyPasswordText,
                                             .EmptyLineBeforeConfirmation = true,
                                             .EmptyLineAfterMismatch = true});
}

// Both password rows keep their answer in AdminPassword. This flag makes NotHashed false, so the
// later row no longer applies and a password in clear does not replace the hash.
void MarkHashed(TAskContext& context) { context.Answers.AdminPasswordHashed = true; }

// The reason stays empty because the message already spells out the expected shape.
TRefusal CheckHash(std::string_view hash) {
  return IsSaltedMd5Crypt(hash) ? TRefusal{} : TRefusal{NotAHashText, {}};
}

// The Check column holds plain function pointers that take only the answer, so each of these
// wrappers ties one rule to CheckRule. An empty answer is refused by all five, as their rows are
// required.
TRefusal CheckHostName(std::string_view v) { return CheckRule(HostNameRule, v); }
TRefusal CheckDomainName(std::string_view v) { return CheckRule(DomainNameRule, v); }
TRefusal CheckNameServer(std::string_view v) { return CheckRule(NameServerRule, v); }
TRefusal CheckAdminAddress(std::string_view v) { return CheckRule(AdminAddressRule, v); }
TRefusal CheckTimeZone(std::string_view v) { return CheckRule(TimeZoneRule, v); }
// Only tells whether the text parses; the value is dropped, and SetClockFromAnswer parses the kept
// text again.
TRefusal CheckDateTime(std::string_view v) {
  return ParseDateTime(v) ? TRefusal{} : TRefusal{InvalidDateTimeText, {}};
}

// Needed because a null Recorded means never, whereas a null Applies means always.
bool Always(const SetupAnswers&) { return true; }
bool NotHashed(const SetupAnswers& answers) { return !answers.AdminPasswordHashed; }
// A static setup may have no gateway, as CheckGateway accepts an empty one; the record then has no
// such key. In the other modes a gateway still held in the answers is left out too.
bool StaticWithGateway(const SetupAnswers& answers) {
  return answers.Mode == amStatic && !answers.Gateway.empty();
}
// Decides only what is recorded. The PPPoE rows have a null Applies and are marked AskedWithCards,
// so the choice to ask them lies with the cards' step.
bool OnPppoe(const SetupAnswers& answers) { return answers.Mode == amPppoe; }
// Serves as Applies for the password and as Recorded for both update rows, so the two keys enter
// the record together or not at all.
bool WithUpdateUser(const SetupAnswers& answers) { return !answers.UpdateUser.empty(); }

using S = SetupAnswers;

// clang-format off
constexpr TQuestion Table[] = {
  // Id                Key                    Field               Check                   Presence    Applies         Ask                Then                   Recorded           AskedWithCards
  {qHostName,          "hostname",            &S::HostName,       CheckHostName,          prRequired, nullptr,        AskHostName,       nullptr,               Always,            false},
  {qDomainName,        "domain",              &S::DomainName,     CheckDomainName,        prRequired, nullptr,        AskDomainName,     nullptr,               Always,            false},
  {qNameServer,        "dns-server",          &S::NameServer,     CheckNameServer,        prRequired, nullptr,        AskNameServer,     nullptr,               Always,            false},
  // Before the password in clear: a hash given takes its place, and the record holds only it.
  {qAdminPasswordHash, "admin-password-hash", &S::AdminPassword,  CheckHash,              prGroup,    nullptr,        nullptr,           MarkHashed,            Always,            false},
  {qAdminPassword,     "admin-password",      &S::AdminPassword,  CheckAdminPassword,     prGroup,    NotHashed,      AskAdminPassword,  nullptr,               nullptr,           false},
  {qCards,             "eth",                 nullptr,            nullptr,                prGroup,    nullptr,        AskNetworkCards,   nullptr,               Always,            false},
  {qGateway,           "gateway",             &S::Gateway,        CheckGateway,           prGroup,    nullptr,        AskDefaultGateway, nullptr,               StaticWithGateway, true},
  {qPppoeUser,         "pppoe-user",          &S::PppoeUser,      CheckPppoeUser,         prGroup,    nullptr,        AskPppoeUser,      nullptr,               OnPppoe,           true},
  {qPppoePassword,     "pppoe-password",      &S::PppoePassword,  CheckPppoePassword,     prGroup,    nullptr,        AskPppoePassword,  nullptr,               OnPppoe,           true},
  {qAdminAddress,      "admin-address",       &S::AdminAddress,   CheckAdminAddress,      prRequired, nullptr,        AskAdminAddress,   nullptr,               Always,            false},
  {qTimeZone,          "timezone",            &S::TimeZone,       CheckTimeZone,          prRequired, nullptr,        AskTimeZone,       nullptr,               Always,            false},
  {qTimeServer,        "time-server",         &S::TimeServer,     CheckTimeServer,        prOptional, nullptr,        AskTimeServer,     TakeDefaultTimeServer, Always,            false},
  {qDateTime,          "date-time",           &S::DateTime,       CheckDateTime,          prOptional, nullptr,        AskDateTime,       SetClockFromAnswer,    nullptr,           false},
  {qUpdateUser,        "update-user",         &S::UpdateUser,     nullptr,                prGroup,    nullptr,        AskUpdateUser,     nullptr,               WithUpdateUser,    false},
  {qUpdatePassword,    "update-password",     &S::UpdatePassword, CheckSecondaryPassword, prGroup,    WithUpdateUser, AskUpdatePassword, nullptr,               WithUpdateUser,    false},
};
// clang-format on

}  // namespace

// The table has static storage, so the span, and the references given by Question, stay valid for
// the whole run.
std::span<const TQuestion> Questions() { return Table; }

// The id must have a row, because the search result is dereferenced without a test; a new
// TQuestionId therefore needs its entry in the table before it is looked up.
const TQuestion& Question(TQuestionId id) {
  const auto* found = std::find_if(std::begin(Table), std::end(Table),
                                   [id](const TQuestion& question) { return question.Id == id; });
  return *found;
}

// The cards' key is only a stem that a card number follows, so "eth" is excluded and "eth0"
// matches no row: both give false. The comparison is exact, so "Hostname" gives false where
// "hostname" gives true.
bool IsFixedKey(std::string_view key) {
  return std::any_of(std::begin(Table), std::end(Table), [key](const TQuestion& question) {
    return question.Id != qCards && question.Key == key;
  });
}
