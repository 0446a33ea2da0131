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
#include "validation.h"

namespace {

constexpr size_t MinAdminPasswordLength = 6;

constexpr std::string_view RemoteAdminText =
    "A remote address or network should be specified that will have permission to access this "
    "machine from network. This address should be specified in the form 123.123.123.123[/24], "
    "where the /24 can be used to specify the number of bits in a subnet mask. If no subnet mask "
    "is specified, the address will be treated as a host address. If you want to use any of the "
    "remote administration utilities to control this firewall, you will need to specify the "
    "address of the computer that will be running them.";

struct TSwitches {
  bool ForceSetup = false;
  bool DisplayOnly = false;
};

std::string UpperAsciiLetters(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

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

void WriteLines(Console& console, std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) WriteLine(console, line);
}

std::string AskAdminPassword(Console& console) {
  return AskPasswordTwice(console,
                          {.Prompt = "Enter an administration password: ",
                           .MinLength = MinAdminPasswordLength,
                           .TooShortText = "You must specify at least a 6 character password.",
                           .EmptyLineBeforePrompt = true});
}

void AskNetworkCards(Console& console, const TPaths& paths, DetectedNics& nics,
                     InterfaceAnswers& interfaceAnswers, AssignmentMode& mode) {
  if (!DetectNics(console, paths, nics)) return;
  if (nics.empty()) {
    WriteLines(console,
               {"Brackwall was unable to automatically detect your network cards. You will need",
                "to add the necessary interface configuration directives manually."});
    return;
  }
  AssignInterfaces(console, nics, interfaceAnswers, mode);
}

std::string AskAdminAddress(Console& console) {
  WriteLine(console, "");
  console.Write(WrapParagraph(RemoteAdminText));
  WriteLine(console, "");
  WriteLine(console, "");
  std::string address = PromptValid(console, "Enter Address: ", ikAddress,
                                    "You must supply a valid IP or network address");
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
      PromptValid(console, "Enter Timezone: ", ikTimeZone, "You must supply a valid timezone.");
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
    if (IsValidInput(server, ikDomainName, true)) return server;
    WriteLine(console, "You must supply a valid hostname for the time server.");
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
      WriteLine(console, "The specified date and time are not valid.");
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
                                    .TooShortText = "You must specify a password.",
                                    .EmptyLineBeforeConfirmation = true,
                                    .EmptyLineAfterMismatch = true});
}

void AskUpdateAccount(Console& console, SetupAnswers& answers) {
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
  if (answers.UpdateUser.empty()) {
    WriteLine(console, "");
    WriteLines(console,
               {"Your update account information has not been saved. You will be asked for it ",
                "again if you use the update option from the main menu."});
    return;
  }
  answers.UpdatePassword = AskUpdatePassword(console);
}

}  // namespace

void RunSetupInterview(Console& console, const std::string& firstArg, const TInterviewEnv& env) {
  const TSwitches switches = ReadSwitches(firstArg);
  // A run killed (or a power cut) while it wrote may have left a temporary, the update account's
  // with its password in clear. Every run clears them, also one that writes nothing.
  RemoveLeftoverTemporaries(env.Paths.ConfigFilePath);
  RemoveLeftoverTemporaries(env.Paths.UpdateAccountFilePath);
  if (FileExists(env.Paths.ConfigFilePath) && !switches.ForceSetup) {
    WriteLine(console, "FIRSTRUN: Brackwall configuration file is already present.");
    return;
  }

  WriteLine(console, "Brackwall initial configuration generator v2.0");
  WriteLine(console, "");

  SetupAnswers answers;
  answers.HostName = PromptValid(console, "Enter the hostname for this system: ", ikDomainName,
                                 "You must specify a valid hostname.");
  WriteLine(console, "");
  answers.DomainName = PromptValid(console, "Enter the domain name for this system: ", ikDomainName,
                                   "You must supply a valid domain name.");
  WriteLine(console, "");
  answers.NameServer = PromptValid(console, "Enter a DNS server address: ", ikAddress,
                                   "You must specify a valid address for the DNS server");
  WriteLine(console, "");

  WriteLines(console, {"An initial administration password needs to be specified for console or",
                       "remote access to this device."});
  answers.AdminPassword = AskAdminPassword(console);

  DetectedNics nics;
  InterfaceAnswers interfaceAnswers;
  AssignmentMode mode = amStatic;
  AskNetworkCards(console, env.Paths, nics, interfaceAnswers, mode);

  answers.AdminAddress = AskAdminAddress(console);
  answers.TimeZone = AskTimeZone(console);
  answers.TimeServer = AskTimeServer(console);
  AskDateTime(console, env);
  AskUpdateAccount(console, answers);

  WriteConfiguration(console, answers, nics, interfaceAnswers, mode, switches.DisplayOnly,
                     env.Paths);
}
