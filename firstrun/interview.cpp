#include "interview.h"

#include <sys/stat.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "answers.h"
#include "build_settings.h"
#include "config_writer.h"
#include "interfaces.h"
#include "nic_detect.h"
#include "prompt.h"
#include "questions.h"
#include "validation.h"

namespace {

constexpr std::string_view RemoteAdminText =
    "A remote address or network should be specified that will have permission to access this "
    "machine from network. This address should be specified in the form 123.123.123.123[/24], "
    "where the /24 can be used to specify the number of bits in a subnet mask. If no subnet mask "
    "is specified, the address will be treated as a host address. If you want to use any of the "
    "remote administration utilities to control this firewall, you will need to specify the "
    "address of the computer that will be running them.";

std::string UpperAsciiLetters(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

void WriteLines(Console& console, std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) WriteLine(console, line);
}

std::string AskAdminPassword(Console& console) {
  return AskPasswordTwice(console, {.Prompt = "Enter an administration password: ",
                                    .MinLength = MinAdminPasswordLength,
                                    .TooShortText = AdminPasswordTooShortText,
                                    .EmptyLineBeforePrompt = true});
}

void AskNetworkCards(Console& console, const TCardDetection& cards,
                     InterfaceAnswers& interfaceAnswers, AssignmentMode& mode,
                     const TGivenAnswers* given) {
  if (!cards.Detected) return;
  if (cards.Nics.empty()) {
    WriteLines(console,
               {"Brackwall was unable to automatically detect your network cards. You will need",
                "to add the necessary interface configuration directives manually."});
    return;
  }
  AssignInterfaces(console, cards.Nics, interfaceAnswers, mode, given);
}

std::string AskAdminAddress(Console& console) {
  WriteLine(console, "");
  console.Write(WrapParagraph(RemoteAdminText));
  WriteLine(console, "");
  WriteLine(console, "");
  std::string address =
      PromptValid(console, "Enter Address: ", AdminAddressRule.Kind, AdminAddressRule.ErrorText);
  WriteLine(console, "");
  return address;
}

std::string TimeZoneListText() {
  std::string list;
  for (size_t i = 0; i < TimeZoneNames.size(); ++i) {
    if (i > 0) list += ", ";
    list += TimeZoneNames[i];
  }
  return list;
}

std::string AskTimeZone(Console& console) {
  WriteLines(console,
             {"In order for the IPSEC subsystem to work properly, the firewalls that make up",
              "a VPN network need to have the proper date and time for certificate creation.",
              "To ensure that your firewalls' clocks are in sync, you should specify the",
              "timezone for this firewall and a time server to retrieve the correct time from.",
              "The available timezones are listed here, please enter your timezone as shown.", ""});
  console.Write(WrapParagraph(TimeZoneListText()));
  WriteLine(console, "");
  WriteLine(console, "");
  std::string timeZone =
      PromptValid(console, "Enter Timezone: ", TimeZoneRule.Kind, TimeZoneRule.ErrorText);
  WriteLine(console, "");
  return timeZone;
}

std::string AskTimeServer(Console& console) {
  WriteLines(console,
             {"A timeserver should be specified to sync all firewall times to. This will ensure",
              "that IPSEC certificate creation and expiry times are valid and log data is",
              "properly timestamped. This server can be any host that is running the time",
              "server protocol. If you do not have a pefered server, you can use the default."});
  const std::string prompt = "Time server [" + std::string(DefaultTimeServer) + "]: ";
  for (;;) {
    WriteLine(console, "");
    std::string server = Ask(console, prompt);
    if (server.empty()) return std::string(DefaultTimeServer);
    const std::string_view refused = CheckTimeServer(server);
    if (refused.empty()) return server;
    WriteLine(console, refused);
  }
}

void AskDateTime(Console& console, const TInterviewEnv& env) {
  WriteLine(console, "");
  WriteLines(console,
             {"In order to generate the initial set of x.509 certificates for this firewall,",
              "the system date and time need to be accurate. Please verify the following date",
              "and time are correct. If they are, simply press enter to use to current date",
              "and time. If you need to change this value, please supply the correct date and",
              "time in the format: MM/DD/YYYY HH:MM:SS"});
  for (;;) {
    WriteLine(console, "");
    WriteLine(console, "The current system date and time: " + ShowCurrentDateTime(env.LocalNow()));
    WriteLine(console, "");
    WriteLine(console,
              "Please enter the correct date and time or press enter to accept the value shown.");
    std::string answer = Ask(console, "New date time: ");
    if (answer.empty()) return;
    if (std::optional<TDateTime> value = ParseDateTime(answer)) {
      // The operator types the clock's own digits: no timezone offset is applied.
      const std::string refused = env.SetClock(DateTimeToEpochSeconds(*value));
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

std::string CapitalizedFirstLetter(std::string_view text) {
  std::string result(text);
  if (!result.empty() && result[0] >= 'a' && result[0] <= 'z') {
    result[0] = static_cast<char>(result[0] - 'a' + 'A');
  }
  return result;
}

std::string AskUpdatePassword(Console& console) {
  return AskPasswordTwice(console, {.Prompt = "Enter update password: ",
                                    .TooShortText = EmptyPasswordText,
                                    .EmptyLineBeforeConfirmation = true,
                                    .EmptyLineAfterMismatch = true});
}

void AskUpdateAccount(Console& console, SetupAnswers& answers, const TGivenAnswers* given) {
  if (given != nullptr && given->UpdateUser) {
    answers.UpdateUser = *given->UpdateUser;
    if (answers.UpdateUser.empty()) return;
    answers.UpdatePassword =
        given->UpdatePassword ? *given->UpdatePassword : AskUpdatePassword(console);
    return;
  }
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
  answers.UpdateUser = Ask(console, "Enter username: ");
  while (answers.UpdateUser.find('\0') != std::string::npos) {
    WriteLine(console, ZeroByteUserText);
    WriteLine(console, "");
    answers.UpdateUser = Ask(console, "Enter username: ");
  }
  if (answers.UpdateUser.empty()) {
    WriteLine(console, "");
    WriteLines(console,
               {"Your update account information has not been saved. You will be asked for it ",
                "again if you use the update option from the main menu."});
    return;
  }
  answers.UpdatePassword = AskUpdatePassword(console);
}

// A given answer, or the question asked at the console.
template <typename TAsk>
std::string GivenOr(const std::optional<std::string>* given, TAsk ask) {
  if (given != nullptr && *given) return **given;
  return ask();
}

std::string AskChecked(Console& console, std::string_view prompt, const TAnswerRule& rule) {
  std::string answer = PromptValid(console, prompt, rule.Kind, rule.ErrorText);
  WriteLine(console, "");
  return answer;
}

}  // namespace

TSwitches ReadSwitches(const std::string& firstArg) {
  std::string upper = UpperAsciiLetters(firstArg);
  TSwitches switches;
  switches.DisplayOnly = upper == "-D";
  switches.ForceSetup = upper == "-F" || switches.DisplayOnly;
  return switches;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

void RemoveAllLeftoverTemporaries(const TPaths& paths) {
  // A run killed (or a power cut) while it wrote may have left a temporary, the update account's
  // with its password in clear. Every run clears them, also one that writes nothing.
  RemoveLeftoverTemporaries(paths.ConfigFilePath);
  RemoveLeftoverTemporaries(paths.UpdateAccountFilePath);
  RemoveLeftoverTemporaries(paths.AnswersRecordPath);
}

TCardDetection DetectCards(Console& console, const TPaths& paths) {
  TCardDetection cards;
  cards.Detected = DetectNics(console, paths, cards.Nics);
  return cards;
}

void RunSetupInterview(Console& console, const std::string& firstArg, const TInterviewEnv& env) {
  const TSwitches switches = ReadSwitches(firstArg);
  RemoveAllLeftoverTemporaries(env.Paths);
  if (FileExists(env.Paths.ConfigFilePath) && !switches.ForceSetup) {
    WriteLine(console, "FIRSTRUN: Brackwall configuration file is already present.");
    return;
  }
  TInterviewOptions options;
  options.DisplayOnly = switches.DisplayOnly;
  RunInterview(console, options, env);
}

void RunInterview(Console& console, const TInterviewOptions& options, const TInterviewEnv& env) {
  const TGivenAnswers* given = options.Given;
  const auto field = [given](std::optional<std::string> TGivenAnswers::*member)
      -> const std::optional<std::string>* { return given ? &(given->*member) : nullptr; };

  WriteLine(console, "Brackwall initial configuration generator v2.0");
  WriteLine(console, "");

  SetupAnswers answers;
  answers.HostName = GivenOr(field(&TGivenAnswers::HostName), [&] {
    return AskChecked(console, "Enter the hostname for this system: ", HostNameRule);
  });
  answers.DomainName = GivenOr(field(&TGivenAnswers::DomainName), [&] {
    return AskChecked(console, "Enter the domain name for this system: ", DomainNameRule);
  });
  answers.NameServer = GivenOr(field(&TGivenAnswers::NameServer), [&] {
    return AskChecked(console, "Enter a DNS server address: ", NameServerRule);
  });

  if (given != nullptr && given->AdminPasswordHash) {
    answers.AdminPassword = *given->AdminPasswordHash;
    answers.AdminPasswordHashed = true;
  } else {
    answers.AdminPassword = GivenOr(field(&TGivenAnswers::AdminPassword), [&] {
      WriteLines(console,
                 {"An initial administration password needs to be specified for console or",
                  "remote access to this device."});
      return AskAdminPassword(console);
    });
  }

  TCardDetection ownDetection;
  const TCardDetection* cards = options.Cards;
  if (cards == nullptr) {
    ownDetection = DetectCards(console, env.Paths);
    cards = &ownDetection;
  }
  InterfaceAnswers interfaceAnswers;
  AssignmentMode mode = amStatic;
  AskNetworkCards(console, *cards, interfaceAnswers, mode, given);

  answers.AdminAddress =
      GivenOr(field(&TGivenAnswers::AdminAddress), [&] { return AskAdminAddress(console); });
  answers.TimeZone = GivenOr(field(&TGivenAnswers::TimeZone), [&] { return AskTimeZone(console); });
  if (given != nullptr && given->TimeServer) {
    answers.TimeServer =
        given->TimeServer->empty() ? std::string(DefaultTimeServer) : *given->TimeServer;
  } else {
    answers.TimeServer = AskTimeServer(console);
  }
  TInterviewEnv clockEnv = env;
  if (options.LeaveClocksAlone) clockEnv.SetClock = [](int64_t) { return std::string(); };
  if (given != nullptr && given->DateTime) {
    if (std::optional<TDateTime> value = ParseDateTime(*given->DateTime)) {
      clockEnv.SetClock(DateTimeToEpochSeconds(*value));
    }
  } else {
    AskDateTime(console, clockEnv);
  }
  AskUpdateAccount(console, answers, given);

  TWriteOptions writeOptions;
  writeOptions.DisplayOnly = options.DisplayOnly;
  writeOptions.WriteAccountWhenShown = options.WriteAccountWhenShown;
  writeOptions.WriteRecord = options.WriteRecord;
  WriteConfiguration(console, answers, cards->Nics, interfaceAnswers, mode, writeOptions,
                     env.Paths);
}
