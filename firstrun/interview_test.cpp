/*
 * Runs whole interviews against a scripted console and a staged root folder, then compares the
 * screen text, the files written and the times passed to the clock setter. InterviewTest builds
 * the root with one detectable card and a fixed local time, so the dialogue is the same on every
 * host. HappyAnswers supplies one line per question and HappyTranscript the matching screen; the
 * other tests change answers by index or alter the staged files before they call
 * RunSetupInterview. A change in the order of the questions therefore shifts the indices used
 * throughout.
 */
#include "interview.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "build_settings.h"
#include "setup_files.h"
#include "testing/scripted_console.h"
#include "util/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Two line feeds: the version line and the empty line RunInterview writes after it.
const std::string Banner = "Brackwall initial configuration generator v2.0\n\n";
const std::string Notice = "FIRSTRUN: Brackwall configuration file is already present.\n";

// 5 January 2006, 09:03:27 local time.
std::tm FixedNow() {
  // tm counts years from 1900 and months from 0, so 106 and 0 mean January 2006. Day and month
  // differ (5 and 1), which lets the transcript show a swap of the two.
  std::tm now{};
  now.tm_year = 106;
  now.tm_mon = 0;
  now.tm_mday = 5;
  now.tm_hour = 9;
  now.tm_min = 3;
  now.tm_sec = 27;
  return now;
}

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// fails when the file is absent.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // interview starts. An existing file is replaced.
  std::ofstream(path, std::ios::binary) << text;
}

// A staged root with one e100 card, and a clock setter that records what it was asked to set.
class InterviewTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"mnt/quarra", "usr/config", "proc/bus/pci"}) {
      Scratch.MakeFolders(folder);
    }
    // The detection joins the two halves of a device's second word with a colon: 80861229 becomes
    // 8086:1229, which this table maps to e100. The first device, 8086:7190, has no line here and
    // yields no card, so eth0 is the only interface asked about.
    WriteFile(Root / "usr/config/niclist", "8086:1229 e100\n10ec:8139 8139too\n");
    WriteFile(Root / "proc/bus/pci/devices", "0000\t80867190\t0\n0060\t80861229\tb\n");
    Env.Paths = MakePaths(Root.string());
    Env.LocalNow = FixedNow;
    // Recording instead of setting keeps the host's clock untouched. The empty return value means
    // that the hardware clock took the time, so no refusal is printed.
    Env.SetClock = [this](int64_t seconds) {
      ClockSet.push_back(seconds);
      return std::string();
    };
  }

  // Declared before Root, because members are initialized in declaration order and Root takes its
  // path from Scratch.
  TTempDir Scratch{"interview"};
  const fs::path Root = Scratch.Path();
  TInterviewEnv Env;
  std::vector<int64_t> ClockSet;
};

// One entry per line read, in the order of the questions: 3 and 4 are the administration password
// and its confirmation, 5 the card's address, 6 the gateway, 7 the remote address, 8 the timezone,
// 9 the time server, 10 the date, 11 the update user, 12 and 13 the update password and its
// confirmation. The empty entries 9 and 10 accept the offered default and the shown time. Both
// passwords hold a space, so cutting an answer at a space would show in the account file.
std::vector<std::string> HappyAnswers() {
  return {"fw1",        "example.net", "192.168.1.53", "Adm1n pass", "Adm1n pass",
          "10.0.0.1/8", "10.0.0.254",  "10.0.0.0/8",   "pst",        "",
          "",           "acme",        "Upd4te pass",  "Upd4te pass"};
}

std::string Capitalized(std::string_view text) {
  std::string result(text);
  // toupper is undefined for negative values other than EOF, which a plain char may hold; hence
  // the cast to unsigned char.
  result[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(result[0])));
  return result;
}

// One round of the date question. The shown time is FixedNow as day-month-year without seconds,
// whereas the answer is typed month first. LocalNow never advances here, so each repeated round
// shows the same time even after a clock was set.
std::string DateQuestion(const std::string& answer) {
  return "\n"
         "The current system date and time: 5-1-06 09:03\n"
         "\n"
         "Please enter the correct date and time or press enter to accept the value shown.\n"
         "New date time: " +
         answer + "\n";
}

// The whole dialogue of HappyAnswers, as the operator sees it.
std::string HappyTranscript() {
  // Typed answers appear after their prompts because the scripted console echoes them; the
  // password prompts end in a bare line feed since echo is off there. Wording, spacing and
  // trailing blanks are compared exactly, so a change to a question's text has to be made here
  // too. The server, domain and email texts come from constants and follow their values.
  return Banner +
         "Enter the hostname for this system: fw1\n"
         "\n"
         "Enter the domain name for this system: example.net\n"
         "\n"
         "Enter a DNS server address: 192.168.1.53\n"
         "\n"
         "An initial administration password needs to be specified for console or\n"
         "remote access to this device.\n"
         "\n"
         "Enter an administration password: \n"
         "Confirm the password: \n"
         "\n"
         "Detected network interface address assignment.\n"
         "\n"
         "You can specify an IP address, DHCP or PPPoE assignment, or leave an\n"
         "entry blank to mark a given card inactive. Only the first NIC may have\n"
         "a DHCP or PPPoE assigned address. IP addresses should be specified in the\n"
         "format 123.123.123.123/24. To  specify DHCP or PPPoE assignment, simply\n"
         "enter \"dhcp\" or \"pppoe\" (without quotes) as the address.\n"
         "\n"
         "\n"
         "Network interface: eth0\n"
         "Network driver type: e100\n"
         "Enter Address: 10.0.0.1/8\n"
         "\n"
         "Enter the default gateway address: 10.0.0.254\n"
         "\n"
         "A remote address or network should be specified that will have permission to \n"
         "access this machine from network. This address should be specified in the form \n"
         "123.123.123.123[/24], where the /24 can be used to specify the number of bits \n"
         "in a subnet mask. If no subnet mask is specified, the address will be treated \n"
         "as a host address. If you want to use any of the remote administration utilities \n"
         "to control this firewall, you will need to specify the address of the computer \n"
         "that will be running them.\n"
         "\n"
         "\n"
         "Enter Address: 10.0.0.0/8\n"
         "\n"
         "In order for the IPSEC subsystem to work properly, the firewalls that make up\n"
         "a VPN network need to have the proper date and time for certificate creation.\n"
         "To ensure that your firewalls' clocks are in sync, you should specify the\n"
         "timezone for this firewall and a time server to retrieve the correct time from.\n"
         "The available timezones are listed here, please enter your timezone as shown.\n"
         "\n"
         "CST, GMT, GMT+1, GMT+2, GMT+3, GMT+4, GMT+5, GMT+6, GMT+7, GMT+8, GMT+9, GMT+10, \n"
         "GMT+11, GMT+12, GMT-1, GMT-2, GMT-3, GMT-4, GMT-5, GMT-6, GMT-7, GMT-8, GMT-\n"
         "9, GMT-10, GMT-11, GMT-12, UTC, CST, EDT, EST, MST, PST\n"
         "\n"
         "\n"
         "Enter Timezone: pst\n"
         "\n"
         "A timeserver should be specified to sync all firewall times to. This will ensure\n"
         "that IPSEC certificate creation and expiry times are valid and log data is\n"
         "properly timestamped. This server can be any host that is running the time\n"
         "server protocol. If you do not have a pefered server, you can use the default.\n"
         "\n"
         "Time server [" +
         std::string(DefaultTimeServer) +
         "]: \n"
         "\n"
         "In order to generate the initial set of x.509 certificates for this firewall,\n"
         "the system date and time need to be accurate. Please verify the following date\n"
         "and time are correct. If they are, simply press enter to use to current date\n"
         "and time. If you need to change this value, please supply the correct date and\n"
         "time in the format: MM/DD/YYYY HH:MM:SS\n" +
         DateQuestion("") +
         "\n"
         "In order to obtain updates from the official " +
         Capitalized(MakerWebDomain) +
         " update FTP server\n"
         "you will need to specify your subscription account username and password. This \n"
         "authentication information is the same that you use to log into the\n" +
         std::string(ProductWebDomain) +
         " web site or the Morvane Customer services site.  If you have\n"
         "purchased this product but do not have subscription service access, please \n"
         "email " +
         std::string(SupportEmail) +
         ".\n"
         "\n"
         "Enter username: acme\n"
         "Enter update password: \n"
         "\n"
         "Confirm the password: \n";
}

TEST_F(InterviewTest, WholeDialogueAndBothFiles) {
  ScriptedConsole console(HappyAnswers());
  RunSetupInterview(console, "", Env);
  EXPECT_EQ(console.Screen, HappyTranscript());
  EXPECT_EQ(console.Remaining(), 0u);
  // The empty date answer accepts the shown time, so the setter must not be called at all.
  EXPECT_TRUE(ClockSet.empty());

  const std::string config = ReadFile(Root / "mnt/quarra/config");
  // Each searched text begins with a line feed, which ties the match to the start of a line, and
  // spans several directives, which also checks their order.
  EXPECT_NE(config.find("\nhostname fw1\nhardware autodetect\ndomain-name example.net\n"),
            std::string::npos);
  EXPECT_NE(config.find("\ninterface eth0 address 10.0.0.1/8\nroute 0.0.0.0/0 10.0.0.254\n"),
            std::string::npos);
  // The timezone stays in lower case as typed, and the empty time server answer has become the
  // default.
  EXPECT_NE(config.find("\nclock timezone pst\nclock server " + std::string(DefaultTimeServer)),
            std::string::npos);
  EXPECT_EQ(ReadFile(Root / "mnt/quarra/reginfo"), "UPDATE_USER=acme\nUPDATE_PASS=Upd4te pass\n");
}

TEST_F(InterviewTest, EchoIsOffExactlyWhilePasswordsAreTyped) {
  ScriptedConsole console(HappyAnswers());
  RunSetupInterview(console, "", Env);
  // EchoAtRead holds the echo state at each line read, so its length has to equal the number of
  // answers; an extra or missing read fails the comparison as well.
  std::vector<bool> expected(HappyAnswers().size(), true);
  expected[3] = expected[4] = false;    // administration password and its confirmation
  expected[12] = expected[13] = false;  // update password and its confirmation
  EXPECT_EQ(console.EchoAtRead, expected);
  // Echo must also be back on at the end, since the last thing read is a password.
  EXPECT_TRUE(console.Echo);
}

struct TInputEndCase {
  std::string Name;
  // Equals the index in HappyAnswers of the question that finds no input: with 4, entries 0 to 3
  // are read and the confirmation of the administration password meets the end.
  size_t Answers;  // how many of the happy answers are given before input ends
};

class InterviewInputEndTest : public InterviewTest,
                              public testing::WithParamInterface<TInputEndCase> {};

TEST_P(InterviewInputEndTest, EchoBackOnAndNothingWritten) {
  std::vector<std::string> answers = HappyAnswers();
  answers.resize(GetParam().Answers);
  ScriptedConsole console(answers);
  EXPECT_THROW(RunSetupInterview(console, "", Env), TConsoleClosed);
  // Cases that end at a password prompt leave by an exception while echo is off, so this shows
  // that echo is restored on that path too.
  EXPECT_TRUE(console.Echo);
  // An empty folder rules out a configuration, an account file and any temporary left in it.
  EXPECT_TRUE(fs::is_empty(Root / "mnt/quarra"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterviewInputEndTest,
    testing::Values(TInputEndCase{"FirstQuestion", 0}, TInputEndCase{"AdminPassword", 3},
                    TInputEndCase{"AdminConfirmation", 4}, TInputEndCase{"Gateway", 6},
                    TInputEndCase{"UpdatePassword", 12}, TInputEndCase{"UpdateConfirmation", 13}),
    [](const auto& info) { return info.param.Name; });

// Only a complete "-F" or "-D" in either case starts the interview over an existing file; longer
// words, a missing dash and other arguments count as no switch.
struct TSwitchCase {
  std::string Arg;
  bool Interviews;  // with a configuration file present
};

class InterviewSwitchTest : public InterviewTest,
                            public testing::WithParamInterface<TSwitchCase> {};

TEST_P(InterviewSwitchTest, ExistingConfiguration) {
  WriteFile(Root / "mnt/quarra/config", "old\n");
  ScriptedConsole console(HappyAnswers());
  RunSetupInterview(console, GetParam().Arg, Env);
  if (GetParam().Interviews) {
    // Only the banner is compared, since with "-d" the screen goes on to hold the configuration
    // and differs from the plain transcript.
    EXPECT_EQ(console.Screen.substr(0, Banner.size()), Banner);
  } else {
    EXPECT_EQ(console.Screen, Notice);
    // All answers are still unread, so the notice came without a single question.
    EXPECT_EQ(console.Remaining(), HappyAnswers().size());
    EXPECT_EQ(ReadFile(Root / "mnt/quarra/config"), "old\n");
    EXPECT_FALSE(fs::exists(Root / "mnt/quarra/reginfo"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, InterviewSwitchTest,
                         testing::Values(TSwitchCase{"", false}, TSwitchCase{"x", false},
                                         TSwitchCase{"--force", false}, TSwitchCase{"-Fx", false},
                                         TSwitchCase{"F", false}, TSwitchCase{"-f", true},
                                         TSwitchCase{"-F", true}, TSwitchCase{"-d", true},
                                         TSwitchCase{"-D", true}),
                         [](const auto& info) {
                           std::string name = "Arg";
                           // Test names may hold only letters, digits and underscores and must be
                           // unique. "-F" becomes "Arg_F", "F" becomes "ArgF" and the empty
                           // argument plain "Arg", so dash and no dash stay apart.
                           for (char c : info.param.Arg) name += std::isalpha(c) ? c : '_';
                           return name;
                         });

TEST_F(InterviewTest, DisplaySwitchLeavesTheConfigurationFile) {
  WriteFile(Root / "mnt/quarra/config", "old\n");
  ScriptedConsole console(HappyAnswers());
  // With display only, the configuration goes to the screen right after the last prompt and the
  // old file stays. The update account is still written, because RunSetupInterview leaves
  // WriteAccountWhenShown at its default of true.
  RunSetupInterview(console, "-d", Env);
  EXPECT_EQ(ReadFile(Root / "mnt/quarra/config"), "old\n");
  EXPECT_NE(
      console.Screen.find("\nConfirm the password: \n# Brackwall Firewall Configuration File\n"),
      std::string::npos);
  EXPECT_EQ(ReadFile(Root / "mnt/quarra/reginfo"), "UPDATE_USER=acme\nUPDATE_PASS=Upd4te pass\n");
}

TEST_F(InterviewTest, DateAnswersSetTheClockInSixtyFourBits) {
  std::vector<std::string> answers = HappyAnswers();
  // Replace the accepting empty date answer with corrections, then accept.
  answers.insert(answers.begin() + 10, {"12/31/2005 23:59:59", "2005-12-31 10:00:00",
                                        "02/29/2005 10:00:00", "01/19/2038 03:14:08"});
  ScriptedConsole console(answers);
  RunSetupInterview(console, "", Env);
  // Four dates are typed but two reach the setter: one invalid answer has the wrong format, the
  // other names 29 February in 2005, not a leap year. The expected values are the typed times
  // counted as UTC, with no shift for the pst answered earlier. 2147483648 is 2^31, one more than
  // a signed 32-bit count of seconds can hold.
  EXPECT_EQ(ClockSet, (std::vector<int64_t>{1136073599, 2147483648}));
  const std::string invalid = "\nThe specified date and time are not valid.\n";
  // The question returns after a set clock as well as after an invalid answer; only the empty
  // answer ends it, hence five rounds for four dates.
  const std::string expected = DateQuestion("12/31/2005 23:59:59") +
                               DateQuestion("2005-12-31 10:00:00") + invalid +
                               DateQuestion("02/29/2005 10:00:00") + invalid +
                               DateQuestion("01/19/2038 03:14:08") + DateQuestion("") + "\n";
  EXPECT_NE(console.Screen.find("MM/DD/YYYY HH:MM:SS\n" + expected + "In order to obtain updates"),
            std::string::npos)
      << console.Screen;
}

TEST_F(InterviewTest, AHardwareClockThatRefusesIsReportedAndTheInterviewGoesOn) {
  Env.SetClock = [this](int64_t seconds) {
    ClockSet.push_back(seconds);
    // 4102444800 is the start of the year 2100 in UTC. The date in 2200 lies beyond it and is
    // refused, the one in 2031 is accepted; both are recorded, because the push comes first.
    return seconds > 4102444800 ? std::string("/dev/rtc0: Invalid argument") : std::string();
  };
  std::vector<std::string> answers = HappyAnswers();
  answers.insert(answers.begin() + 10, {"01/01/2200 00:00:00", "05/17/2031 13:45:00"});
  ScriptedConsole console(answers);
  RunSetupInterview(console, "", Env);
  EXPECT_EQ(ClockSet, (std::vector<int64_t>{7258118400, 1936791900}));
  const std::string refused =
      "\n"
      "The hardware clock refused the new time: /dev/rtc0: Invalid argument.\n"
      "The system clock is set, but the time is lost at the next power-up.\n";
  // The refusal is printed once, between the two rounds, and the question then comes back as after
  // any set clock.
  const std::string expected = DateQuestion("01/01/2200 00:00:00") + refused +
                               DateQuestion("05/17/2031 13:45:00") + DateQuestion("") + "\n";
  EXPECT_NE(console.Screen.find("MM/DD/YYYY HH:MM:SS\n" + expected + "In order to obtain updates"),
            std::string::npos)
      << console.Screen;
  EXPECT_EQ(ReadFile(Root / "mnt/quarra/reginfo"), "UPDATE_USER=acme\nUPDATE_PASS=Upd4te pass\n");
}

TEST_F(InterviewTest, NoCardGivesTheNoticeAndNoInterfaceQuestions) {
  // Only the device without a line in the chip table remains. Both files are readable, so
  // detection succeeds with an empty list, unlike in the next test.
  WriteFile(Root / "proc/bus/pci/devices", "0000\t80867190\t0\n");
  std::vector<std::string> answers = HappyAnswers();
  // Without a card neither its address nor the gateway is asked. Left in, those two entries would
  // be taken as answers to the questions that follow.
  answers.erase(answers.begin() + 5, answers.begin() + 7);  // no card, no gateway
  ScriptedConsole console(answers);
  RunSetupInterview(console, "", Env);
  EXPECT_NE(console.Screen.find(
                "Confirm the password: \n"
                "Brackwall was unable to automatically detect your network cards. You will need\n"
                "to add the necessary interface configuration directives manually.\n"
                "\n"
                "A remote address"),
            std::string::npos);
  EXPECT_EQ(console.Remaining(), 0u);
}

TEST_F(InterviewTest, UnloadableChipTableGoesOnWithTheRemoteAddress) {
  // With the table gone, DetectNics prints its PCISCAN line and returns false, so no card is asked
  // about and the same two answers drop out.
  fs::remove(Root / "usr/config/niclist");
  std::vector<std::string> answers = HappyAnswers();
  answers.erase(answers.begin() + 5, answers.begin() + 7);
  ScriptedConsole console(answers);
  RunSetupInterview(console, "", Env);
  const std::string message = "Confirm the password: \n\nPCISCAN: Unable to load device list - " +
                              (Root / "usr/config/niclist").string();
  const size_t at = console.Screen.find(message);
  // Stops here on a missing message, since the search below would otherwise start from a position
  // computed from npos.
  ASSERT_NE(at, std::string::npos) << console.Screen;
  const size_t lineEnd = console.Screen.find('\n', at + message.size());
  // The system's error text follows the path and varies by platform, so the check skips to the
  // line's end. The 18 characters are the two line feeds and "A remote address"; the notice about
  // undetected cards must not stand between them.
  EXPECT_EQ(console.Screen.substr(lineEnd, 18), "\n\nA remote address");
}

TEST_F(InterviewTest, UnwritableConfigurationStopsWithStatusOne) {
  // Removing the still empty folder makes the open fail even for root, whom file permissions would
  // not stop.
  fs::remove(Root / "mnt/quarra");
  ScriptedConsole console(HappyAnswers());
  try {
    RunSetupInterview(console, "", Env);
    // FAIL returns from the test, so the screen checks below run only after the exception was
    // caught.
    FAIL() << "the interview went on without its configuration file";
  } catch (const TFatalExit& fatal) {
    EXPECT_EQ(fatal.Status, 1);
  }
  const std::string ending = "Confirm the password: \n\nFIRSTRUN: Unable to open " +
                             (Root / "mnt/quarra/config").string() + " for write access.\n";
  // A screen shorter than the ending would wrap the unsigned subtraction below and make substr
  // throw.
  ASSERT_GE(console.Screen.size(), ending.size());
  // Comparing the very end of the screen shows that nothing was printed after the failure message.
  EXPECT_EQ(console.Screen.substr(console.Screen.size() - ending.size()), ending);
  EXPECT_FALSE(fs::exists(Root / "mnt/quarra"));
}

}  // namespace
