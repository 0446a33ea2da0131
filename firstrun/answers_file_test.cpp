/*
 * Checks answers files in both directions: text parsed into answers and messages, and an
 * interview's record fed back into a second interview. The parsing tests lean on one good file
 * with lines swapped, dropped or added, so their expected messages depend on its line numbers and
 * on the three cards it is written for. The record tests stage a small root folder for each run,
 * detect cards there, run the interview on a scripted console and compare the files left behind.
 * Clock changes are collected in the fixture instead of being made. The command line's switches
 * are checked here too.
 */
#include "answers_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "build_settings.h"
#include "command_line.h"
#include "interview.h"
#include "question_table.h"
#include "testing/scripted_console.h"
#include "util/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Entry N is the driver of ethN, so GoodFile has to answer eth0 to eth2 and pin eth0 to e100.
// Another count or order changes the messages about missing cards and foreign drivers.
const DetectedNics ThreeCards = {"e100", "8139too", "tulip"};

// Every question answered, eth0 fixed, eth1 inactive, eth2 fixed, a gateway and an update account.
const std::string GoodFile =
    "# a comment line, and a blank line after it\n"
    "\n"
    "hostname fw1\n"
    "domain example.net\n"
    "dns-server 192.168.1.53\n"
    "admin-password Adm1n pass\n"
    "eth0 192.168.1.1/24\n"
    "eth0-driver e100\n"
    "eth1 NONE\n"
    "eth2 10.0.0.1/255.0.0.0\n"
    "gateway 192.168.1.254\n"
    "admin-address 192.168.1.0/24\n"
    "timezone pst\n"
    "time-server\n"
    "update-user acme\n"
    "update-password Upd4te pass\n";

// text with the line that begins with key replaced by replacement (several lines, or none), or
// replacement added at its end when no line begins with key.
std::string Replaced(const std::string& text, const std::string& key,
                     const std::string& replacement) {
  std::istringstream in(text);
  std::string out;
  bool replaced = false;
  for (std::string line; std::getline(in, line);) {
    if (line == key || line.rfind(key + " ", 0) == 0) {
      // The replacement goes in as it stands and must bring its own line ends. An empty one drops
      // the line and moves the later ones up by one; one of two lines moves them down by one.
      out += replacement;
      replaced = true;
    } else {
      out += line + "\n";
    }
  }
  return replaced ? out : out + replacement;
}

// Tests that add a line after this text rely on GoodFile's 16 lines: with one line swapped for one
// line, the first added line is number 17.
std::string GoodFileWith(const std::string& key, const std::string& replacement) {
  return Replaced(GoodFile, key, replacement);
}

// eth0 on PPPoE: no gateway line, so the lines after it move up by one.
std::string PppoeFile() { return Replaced(GoodFileWith("gateway", ""), "eth0", "eth0 pppoe\n"); }

// A question's answer as the file gave it, or none.
std::optional<std::string> Answer(const TGivenAnswers& given, TQuestionId id) {
  // Keeps a question that the file does not answer (nullopt) apart from one answered with the
  // empty text, which the interview would not ask again. The field alone cannot tell the two
  // apart, as both leave it empty.
  if (!given.Has(id)) return std::nullopt;
  return given.Values.*Question(id).Field;
}

// An empty string here is the accepted answer "none", an inactive card; nullopt means that the
// card was refused, missing or not detected.
std::optional<std::string> Card(const TGivenAnswers& given, size_t n) {
  if (!given.HasCard(n)) return std::nullopt;
  return given.Values.Cards[n];
}

// Formats the errors in the order the check returns them, so comparing the whole list also pins
// their order and shows that no further error was raised. "seed" stands as the file name at the
// start of each message.
std::vector<std::string> Messages(const TAnswersCheck& check) {
  std::vector<std::string> lines;
  for (const TAnswerError& error : check.Errors) lines.push_back(FormatAnswerError("seed", error));
  return lines;
}

// Covers values that are stored in another form than written: "NONE" for eth1 becomes the empty
// answer, and the bare time-server key stays empty here, as the parser does not fill in the
// built-in server.
TEST(AnswersFileTest, GoodFileGivesEveryAnswerAsTheInterviewStoresIt) {
  const TAnswersCheck check = CheckAnswersText(GoodFile, ThreeCards);
  EXPECT_EQ(Messages(check), std::vector<std::string>{});
  const TGivenAnswers& given = check.Given;
  EXPECT_EQ(Answer(given, qHostName), "fw1");
  EXPECT_EQ(Answer(given, qDomainName), "example.net");
  EXPECT_EQ(Answer(given, qNameServer), "192.168.1.53");
  EXPECT_EQ(Answer(given, qAdminPassword), "Adm1n pass");
  EXPECT_EQ(Answer(given, qAdminPasswordHash), std::nullopt);
  ASSERT_EQ(given.CardAnswered.size(), 3u);
  EXPECT_EQ(Card(given, 0), "192.168.1.1/24");
  EXPECT_EQ(Card(given, 1), "");
  EXPECT_EQ(Card(given, 2), "10.0.0.1/255.0.0.0");
  EXPECT_EQ(Answer(given, qGateway), "192.168.1.254");
  // With eth0 on a fixed address the PPPoE questions are left unanswered, not answered as empty,
  // unlike the optional date-time below.
  EXPECT_EQ(Answer(given, qPppoeUser), std::nullopt);
  EXPECT_EQ(Answer(given, qAdminAddress), "192.168.1.0/24");
  EXPECT_EQ(Answer(given, qTimeZone), "pst");
  EXPECT_EQ(Answer(given, qTimeServer), "");
  EXPECT_EQ(Answer(given, qDateTime), "");
  EXPECT_EQ(Answer(given, qUpdateUser), "acme");
  EXPECT_EQ(Answer(given, qUpdatePassword), "Upd4te pass");
}

TEST(AnswersFileTest, ValuesAreTakenExactlyAfterTheOneSeparator) {
  // Six blanks are a valid administration password, as at the console; a tab separates too.
  const TAnswersCheck check =
      CheckAnswersText(GoodFileWith("admin-password", "admin-password       \n") +
                           "date-time\t12/31/2005 23:59:59\n",
                       ThreeCards);
  // The key is followed by seven blanks: the first is the separator and the other six are the
  // password, which just meets the minimum of 6 characters. Trimming the value would make this
  // file fail.
  EXPECT_EQ(Messages(check), std::vector<std::string>{});
  EXPECT_EQ(Answer(check.Given, qAdminPassword), "      ");
  EXPECT_EQ(Answer(check.Given, qDateTime), "12/31/2005 23:59:59");
}

TEST(AnswersFileTest, OptionalKeysLeftOutAreTheEmptyAnswer) {
  // update-password has to go together with update-user, because a password without a user is an
  // error. The gateway may be left out although eth0 has a fixed address; that means no default
  // route.
  const std::string text = Replaced(
      Replaced(Replaced(GoodFileWith("gateway", ""), "time-server", ""), "update-user", ""),
      "update-password", "");
  const TAnswersCheck check = CheckAnswersText(text, ThreeCards);
  EXPECT_EQ(Messages(check), std::vector<std::string>{});
  EXPECT_EQ(Answer(check.Given, qGateway), "");
  EXPECT_EQ(Answer(check.Given, qTimeServer), "");
  EXPECT_EQ(Answer(check.Given, qUpdateUser), "");
  EXPECT_EQ(Answer(check.Given, qDateTime), "");
}

// One row of the table. Name becomes part of a GoogleTest name, so it must be unique and hold only
// letters, digits and underscores. Messages is the complete list expected, in order, not a
// selection.
struct TBadFile {
  const char* Name;
  std::string Text;
  std::vector<std::string> Messages;
};

// Each bad value, key and card count with the exact lines it gives. Line numbers are those of
// GoodFile (hostname on 3, domain on 4, ... update-password on 16).
std::vector<TBadFile> BadFiles() {
  const std::string pppoeWithGateway =
      GoodFileWith("eth0", "eth0 PPPoE\n") + "pppoe-user dsl@isp\npppoe-password Ppp0e secret\n";
  return {
      {"hostname",
       GoodFileWith("hostname", "hostname host_1\n"),
       {"seed:3: hostname: You must specify a valid hostname. (a name holds only letters, "
        "digits, hyphens and dots)"}},
      {"domain",
       GoodFileWith("domain", "domain .example\n"),
       {"seed:4: domain: You must supply a valid domain name. (a label of the name is empty)"}},
      {"dns_server",
       GoodFileWith("dns-server", "dns-server 10.0.0.1 junk\n"),
       {"seed:5: dns-server: You must specify a valid address for the DNS server (not an "
        "address)"}},
      {"admin_password_short",
       GoodFileWith("admin-password", "admin-password Adm1n\n"),
       {"seed:6: admin-password: You must specify at least a 6 character password."}},
      {"admin_password_hash_unsalted",
       GoodFileWith("admin-password", "admin-password-hash $1$$abcdefghijklmnopqrstuv\n"),
       {"seed:6: admin-password-hash: not a salted MD5-crypt hash (\"$1$\", 8 salt characters, "
        "\"$\" and 22 hash characters)"}},
      {"admin_password_both",
       GoodFileWith("admin-password",
                    "admin-password Adm1n pass\n"
                    "admin-password-hash $1$abcdefgh$abcdefghijklmnopqrstuv\n"),
       {"seed:7: admin-password-hash: admin-password and admin-password-hash are both given; "
        "give one of them"}},
      {"admin_password_missing",
       GoodFileWith("admin-password", ""),
       {"seed: admin-password: missing (or admin-password-hash)"}},
      {"card_address",
       GoodFileWith("eth2", "eth2 192.168.1.256\n"),
       {"seed:10: eth2: Invalid address specification! (not an address)"}},
      {"host_name_with_final_dot",
       GoodFileWith("hostname", "hostname fw.\n"),
       {"seed:3: hostname: You must specify a valid hostname. (a host name ends without a dot "
        "(the domain follows it))"}},
      {"host_name_with_final_hyphen",
       GoodFileWith("hostname", "hostname fw-\n"),
       {"seed:3: hostname: You must specify a valid hostname. (a label of the name begins or "
        "ends with a hyphen)"}},
      {"host_name_label_too_long",
       GoodFileWith("hostname", "hostname " + std::string(64, 'a') + "\n"),
       {"seed:3: hostname: You must specify a valid hostname. (a host name is at most 63 "
        "characters)"}},
      // What the reader refuses, the file refuses: eth2's address in each form it would not take.
      {"card_address_octal",
       GoodFileWith("eth2", "eth2 010.0.0.1\n"),
       {"seed:10: eth2: Invalid address specification! (a number of the address has a leading "
        "zero)"}},
      {"card_address_hexadecimal",
       GoodFileWith("eth2", "eth2 0x0a.0.0.1\n"),
       {"seed:10: eth2: Invalid address specification! (not an address)"}},
      {"card_address_mask_not_contiguous",
       GoodFileWith("eth2", "eth2 10.0.0.1/255.0.255.0\n"),
       {"seed:10: eth2: Invalid address specification! (the mask's bits are not contiguous)"}},
      {"card_address_network",
       GoodFileWith("eth2", "eth2 10.0.0.0/8\n"),
       {"seed:10: eth2: Invalid address specification! (the address is its network's own or "
        "broadcast address)"}},
      {"card_address_no_mask",
       GoodFileWith("eth2", "eth2 10.0.0.1/0\n"),
       {"seed:10: eth2: Invalid address specification! (a card's mask cannot be empty)"}},
      {"card_address_multicast",
       GoodFileWith("eth2", "eth2 224.0.0.1\n"),
       {"seed:10: eth2: Invalid address specification! (not an address a card can have)"}},
      {"gateway_on_an_inside_card",
       GoodFileWith("gateway", "gateway 10.0.0.254\n"),
       {"seed:11: gateway: Invalid address specification! (the gateway is not on eth0's "
        "network)"}},
      {"gateway_with_eth0_none",
       GoodFileWith("eth0", "eth0 none\n"),
       {"seed:11: gateway: Invalid address specification! (the gateway needs eth0 with a fixed "
        "address)"}},
      {"gateway_with_mask",
       GoodFileWith("gateway", "gateway 192.168.1.254/24\n"),
       {"seed:11: gateway: Invalid address specification! (a gateway is written without a "
        "mask)"}},
      {"card_keyword_not_on_eth0",
       GoodFileWith("eth1", "eth1 dhcp\n"),
       {"seed:9: eth1: Only eth0 can be configured using DHCP or PPPoE!"}},
      {"card_keyword_with_blank",
       GoodFileWith("eth0", "eth0  dhcp\n"),
       {"seed:7: eth0: Invalid address specification! (not an address)"}},
      {"card_empty",
       GoodFileWith("eth1", "eth1\n"),
       {"seed:9: eth1: no answer (none marks an inactive card)"}},
      {"card_missing",
       GoodFileWith("eth2", ""),
       {"seed: eth2: missing: the machine's card eth2 (driver tulip) has no answer"}},
      {"card_the_machine_lacks",
       GoodFile + "eth3 none\neth3-driver e1000\n",
       {"seed:17: eth3: the machine has no card eth3 (it has eth0 to eth2)",
        "seed:18: eth3-driver: the machine has no card eth3 (it has eth0 to eth2)"}},
      {"card_driver_pinned_elsewhere",
       GoodFileWith("eth0-driver", "eth0-driver e1000\n"),
       {"seed:8: eth0-driver: the file is for another driver; the machine's card eth0 has "
        "driver e100"}},
      {"card_driver_with_terminal_controls",
       GoodFileWith("eth0-driver", "eth0-driver r8169\x1b]0;owned\x07\x1b[2J\n"),
       {"seed:8: eth0-driver: the file is for another driver; the machine's card eth0 has "
        "driver e100"}},
      {"gateway",
       GoodFileWith("gateway", "gateway x\n"),
       {"seed:11: gateway: Invalid address specification! (not an address)"}},
      {"gateway_with_dhcp",
       GoodFileWith("eth0", "eth0 dhcp\n"),
       {"seed:11: gateway: a default gateway is only given when eth0 has a fixed address or is "
        "none"}},
      {"pppoe_without_pppoe",
       GoodFile + "pppoe-user dsl@isp\npppoe-password Ppp0e secret\n",
       {"seed:17: pppoe-user: only given when eth0 is pppoe",
        "seed:18: pppoe-password: only given when eth0 is pppoe"}},
      {"pppoe_account_refused",
       PppoeFile() + "pppoe-user dsl user\npppoe-password\n",
       {"seed:16: pppoe-user: The PPPoE user name may not contain blanks or control characters.",
        "seed:17: pppoe-password: You must specify a password."}},
      {"pppoe_password_with_a_control_character",
       PppoeFile() + "pppoe-user dsl@isp\npppoe-password p\tw\n",
       {"seed:17: pppoe-password: The PPPoE password may not contain control characters."}},
      {"update_password_without_user",
       GoodFileWith("update-user", ""),
       {"seed:15: update-password: only given with an update-user"}},
      {"pppoe_account_missing",
       PppoeFile(),
       {"seed: pppoe-user: missing (eth0 is pppoe)",
        "seed: pppoe-password: missing (eth0 is pppoe)"}},
      {"pppoe_with_gateway",
       pppoeWithGateway,
       {"seed:11: gateway: a default gateway is only given when eth0 has a fixed address or is "
        "none"}},
      {"admin_address",
       GoodFileWith("admin-address", "admin-address 1.2.3\n"),
       {"seed:12: admin-address: You must supply a valid IP or network address (not an "
        "address)"}},
      {"timezone",
       GoodFileWith("timezone", "timezone CET\n"),
       {"seed:13: timezone: You must supply a valid timezone."}},
      {"time_server",
       GoodFileWith("time-server", "time-server my_server\n"),
       {"seed:14: time-server: You must supply a valid hostname for the time server. (not a "
        "host name or address)"}},
      {"date_time",
       GoodFile + "date-time 02/29/2005 10:00:00\n",
       {"seed:17: date-time: The specified date and time are not valid."}},
      {"update_password_empty",
       GoodFileWith("update-password", "update-password\n"),
       {"seed:16: update-password: You must specify a password."}},
      {"update_password_missing",
       GoodFileWith("update-password", ""),
       {"seed: update-password: missing (an update-user is given)"}},
      {"unknown_key",
       GoodFile + "hostnames fw1\n",
       {"seed:17: (not a key): unknown key (a misspelt hostname?)"}},
      {"secret_on_a_line_of_its_own",
       GoodFile + "Upd4te pass\n",
       {"seed:17: (not a key): unknown key"}},
      // Most passwords are words that look like keys; they are still not shown.
      {"secrets_that_look_like_keys",
       GoodFileWith("update-password", "update-password\nhunter22-horse\ncorrecthorse42\n"),
       {"seed:16: update-password: You must specify a password.",
        "seed:17: (not a key): unknown key", "seed:18: (not a key): unknown key"}},
      {"misspelt_keys",
       GoodFile + "domian example.net\ntimezon pst\neth1-drvier e100\nupdate-passwrod x\n",
       {"seed:17: (not a key): unknown key (a misspelt domain?)",
        "seed:18: (not a key): unknown key (a misspelt timezone?)",
        "seed:19: (not a key): unknown key (a misspelt eth1-driver?)",
        "seed:20: (not a key): unknown key (a misspelt update-password?)"}},
      {"secret_with_a_carriage_return",
       GoodFile + "hunter22-horse\r\n",
       {"seed:17: (not a key): the line ends with a carriage return (DOS line ends)"}},
      {"duplicate_key",
       GoodFile + "hostname fw2\n",
       {"seed:17: hostname: given twice (first on line 3)"}},
      {"missing_keys",
       "hostname fw1\n",
       {"seed: domain: missing", "seed: dns-server: missing",
        "seed: admin-password: missing (or admin-password-hash)",
        "seed: eth0: missing: the machine's card eth0 (driver e100) has no answer",
        "seed: eth1: missing: the machine's card eth1 (driver 8139too) has no answer",
        "seed: eth2: missing: the machine's card eth2 (driver tulip) has no answer",
        "seed: admin-address: missing", "seed: timezone: missing"}},
      {"leading_blank",
       GoodFile + " hostname fw1\n",
       {"seed:17: the line begins with a blank, not with a key"}},
      {"carriage_return",
       GoodFileWith("update-password", "update-password Upd4te pass\r\n"),
       {"seed:16: update-password: the line ends with a carriage return (DOS line ends)"}},
      {"carriage_return_then_the_key_again",
       GoodFileWith("hostname", "hostname fw1\r\n") + "hostname fw2\n",
       {"seed:3: hostname: the line ends with a carriage return (DOS line ends)",
        "seed:17: hostname: given twice (first on line 3)"}},
      {"the_key_then_a_carriage_return",
       GoodFile + "hostname fw2\r\n",
       {"seed:17: hostname: the line ends with a carriage return (DOS line ends)",
        "seed:17: hostname: given twice (first on line 3)"}},
      {"long_value",
       GoodFileWith("update-password", "update-password " + std::string(256, 'x') + "\n"),
       {"seed:16: update-password: longer than the 255 characters of an answer"}},
  };
}

// Adds nothing to the GoogleTest base class; it ties the rows of BadFiles to the one test body
// below.
class BadAnswersFileTest : public testing::TestWithParam<TBadFile> {};

TEST_P(BadAnswersFileTest, GivesExactlyItsMessagesAndNoSecret) {
  const TAnswersCheck check = CheckAnswersText(GetParam().Text, ThreeCards);
  const std::vector<std::string> messages = Messages(check);
  // Comparing the whole list catches a second error caused by the first as well as a wrong text,
  // so a change in one rule that makes another rule complain shows up here.
  EXPECT_EQ(messages, GetParam().Messages);
  // The comparison above would accept a secret that had been copied into a row's expected text;
  // this search does not. It is case-sensitive, so "Ppp0e" does not hit the key pppoe-user. A
  // plain "pass" could not be listed, since the messages name keys such as admin-password.
  // "domian" stands for words that are not keys: the message may suggest "domain" but may not
  // repeat what was written.
  for (const std::string& message : messages) {
    for (const char* secret :
         {"Adm1n", "Upd4te", "Ppp0e", "secret", "pass\n", "hunter", "horse", "domian"}) {
      EXPECT_EQ(message.find(secret), std::string::npos) << message;
    }
  }
}

// Names each test after its row, for example one ending in /duplicate_key, where GoogleTest would
// otherwise number them. A failure or a filter then points to the row even after rows are added
// above it.
INSTANTIATE_TEST_SUITE_P(Table, BadAnswersFileTest, testing::ValuesIn(BadFiles()),
                         [](const auto& info) { return std::string(info.param.Name); });

// One bad value must not cost the others: Given keeps what was accepted, and the interview asks
// only for the rest. Here the timezone is unanswered while the hostname from the same file stays
// usable.
TEST(AnswersFileTest, ARefusedAnswerIsLeftForTheConsole) {
  const TAnswersCheck check =
      CheckAnswersText(GoodFileWith("timezone", "timezone CET\n"), ThreeCards);
  EXPECT_EQ(Answer(check.Given, qTimeZone), std::nullopt);
  // With the second hostname added, the first one is dropped too, although it was valid when its
  // line was read.
  EXPECT_EQ(Answer(check.Given, qHostName), "fw1");
  // A duplicated key answers nothing: the operator says which was meant.
  EXPECT_EQ(Answer(CheckAnswersText(GoodFile + "hostname fw2\n", ThreeCards).Given, qHostName),
            std::nullopt);
}

TEST(AnswersFileTest, NoCardDetectedRefusesEveryCardKey) {
  // Whether a key such as eth1 is recognised does not depend on the machine, so these lines are
  // reported as cards it lacks and not as unknown keys. No card is reported missing, because there
  // is none to ask for, and the gateway is refused for its own reason.
  const TAnswersCheck check = CheckAnswersText(GoodFile, {});
  EXPECT_EQ(Messages(check),
            (std::vector<std::string>{
                "seed:7: eth0: the machine has no card eth0 (no card was detected)",
                "seed:8: eth0-driver: the machine has no card eth0 (no card was detected)",
                "seed:9: eth1: the machine has no card eth1 (no card was detected)",
                "seed:10: eth2: the machine has no card eth2 (no card was detected)",
                "seed:11: gateway: no card was detected, so there is no default gateway",
            }));
}

TEST(AnswersFileTest, FileShape) {
  EXPECT_EQ(CheckAnswersFileShape(GoodFile), "");
  // The length is given because the constructor without it would stop at the zero byte. It is 13
  // characters up to and including the first line end, then the zero byte, "x" and the last line
  // end: 16.
  EXPECT_EQ(CheckAnswersFileShape(std::string("hostname fw1\n\0x\n", 16)),
            "not a text file (it holds a zero byte)");
  EXPECT_EQ(CheckAnswersFileShape("hostname " + std::string(10 * 1024 * 1024, 'a') + "\n"),
            "too large for an answers file (more than 65536 bytes)");
  // Exactly 65536 bytes is still accepted; the refusal starts at one byte more.
  EXPECT_EQ(CheckAnswersFileShape(std::string(MaxAnswersFileSize, '#')), "");
}

TEST(AnswersFileTest, LastLineWithoutLineEnd) {
  std::string text = GoodFile;
  // Takes off only the final line end, so the last line is "update-password Upd4te pass" running
  // to the end of the text. If the reader dropped such a line, update-password would be reported
  // as missing.
  text.pop_back();
  EXPECT_EQ(Messages(CheckAnswersText(text, ThreeCards)), std::vector<std::string>{});
}

// FirstArg is the first argument that is neither one of the answers switches nor the path behind
// -A or -a. So "-F" is found before "-A seed", "-d" after it, and later arguments such as "x" do
// not replace it.
TEST(CommandLineTest, Switches) {
  TCommandLine line = ParseCommandLine({"-F", "-A", "seed", "--no-ask"});
  EXPECT_EQ(line.FirstArg, "-F");
  EXPECT_EQ(line.AnswersFile, "seed");
  EXPECT_TRUE(line.NoAsk);
  EXPECT_EQ(line.Error, "");
  line = ParseCommandLine({"-a", "seed", "-d", "x"});
  EXPECT_EQ(line.FirstArg, "-d");
  EXPECT_EQ(line.AnswersFile, "seed");
  EXPECT_FALSE(line.NoAsk);
  line = ParseCommandLine({"x", "-F"});
  EXPECT_EQ(line.FirstArg, "x");
  // No switch at all gives nullopt. An empty path is not treated as that case but is an error,
  // like a -A with nothing behind it.
  EXPECT_EQ(line.AnswersFile, std::nullopt);
  EXPECT_EQ(ParseCommandLine({"-A"}).Error, "-A needs the path of an answers file.");
  EXPECT_EQ(ParseCommandLine({"-A", ""}).Error, "-A needs the path of an answers file.");
  EXPECT_EQ(ParseCommandLine({"-A", "a", "-A", "b"}).Error,
            "-A is given twice; one answers file is read.");
}

std::string ReadFile(const fs::path& path) {
  // A file that cannot be opened reads as empty text, the same as an empty file. Where absence
  // matters, the tests below therefore ask fs::exists as well.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  // The stream is a temporary, closed at the end of this statement, so the content is in the file
  // before the interview or the card detection reads it. The folder must exist already, since a
  // failed open is not reported.
  std::ofstream(path, std::ios::binary) << text;
}

// An interview at the console and the same answers from its record give the same files.
class RecordTest : public testing::Test {
 protected:
  // Builds a root of its own for one run, with just the folders and the two card files that the
  // run reads. Typed and replayed runs need different names, or the second would find the first
  // one's files.
  TInterviewEnv Stage(const std::string& name) {
    const fs::path root = Scratch.PathOf(name);
    for (const char* folder : {"mnt/quarra", "usr/config", "proc/bus/pci"}) {
      fs::create_directories(root / folder);
    }
    // Detection joins these two files: the device "80861229" is looked up as "8086:1229" and gives
    // e100 for eth0, and "10ec8139" gives 8139too for eth1. The order of the devices file matches
    // the eth0-driver and eth1-driver lines expected in the records.
    WriteFile(root / "usr/config/niclist", "8086:1229 e100\n10ec:8139 8139too\n");
    WriteFile(root / "proc/bus/pci/devices", "0060\t80861229\tb\n0068\t10ec8139\ta\n");
    TInterviewEnv env;
    env.Paths = MakePaths(root.string());
    // A fixed, zeroed time in place of the machine's clock, so the run does not depend on when the
    // test is started.
    env.LocalNow = [] { return std::tm{}; };
    // Notes the seconds instead of touching the real clock. The lambda holds a pointer to the
    // fixture, so the environment must not be used after the test has ended.
    env.SetClock = [this](int64_t seconds) {
      ClockSet.push_back(seconds);
      return std::string();
    };
    return env;
  }

  TTempDir Scratch{"record"};
  // Shared by the runs of one test, whatever root they were staged under. GoogleTest builds a new
  // fixture for each test, so it starts empty.
  std::vector<int64_t> ClockSet;
};

TEST_F(RecordTest, ReplayWritesTheSameBytes) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Typed;
    std::vector<std::string> Record;  // its lines after the hash
  };
  // Typed follows the order of the questions: passwords are entered twice, a date that is set is
  // followed by one more empty line, and an empty date is not. In the first case the empty answer
  // for eth1 is recorded as "none", and the empty time server as the built-in one. In the second,
  // the PPPoE account is typed before eth1, no gateway is asked for, and the empty update user
  // leaves both update lines out of the record.
  const std::vector<TCase> cases = {
      {"static",
       {"fw1", "example.net", "192.168.1.53", "Adm1n pass", "Adm1n pass", "10.0.0.1/8", "",
        "10.0.0.254", "10.0.0.0/8", "pst", "", "01/02/2030 10:00:00", "", "acme", "Upd4te pass",
        "Upd4te pass"},
       {"eth0 10.0.0.1/8", "eth0-driver e100", "eth1 none", "eth1-driver 8139too",
        "gateway 10.0.0.254", "admin-address 10.0.0.0/8", "timezone pst",
        "time-server " + std::string(DefaultTimeServer), "update-user acme",
        "update-password Upd4te pass"}},
      {"pppoe",
       {"fw2", "example.net", "192.168.1.53", "      ", "      ", "PPPoE", "dsl@isp",
        "Ppp0e secret", "Ppp0e secret", "192.168.1.1/24", "192.168.1.0/24", "UTC", "ntp1", "", ""},
       {"eth0 pppoe", "eth0-driver e100", "eth1 192.168.1.1/24", "eth1-driver 8139too",
        "pppoe-user dsl@isp", "pppoe-password Ppp0e secret", "admin-address 192.168.1.0/24",
        "timezone UTC", "time-server ntp1"}},
  };
  for (const TCase& item : cases) {
    SCOPED_TRACE(item.Name);
    const TInterviewEnv typed = Stage(std::string(item.Name) + "-typed");
    ScriptedConsole console(item.Typed);
    RunSetupInterview(console, "", typed);
    // A line left over would mean that the script and the questions are out of step, with answers
    // landing on the wrong question, so nothing after this would be worth comparing.
    ASSERT_EQ(console.Remaining(), 0u);
    const std::string config = ReadFile(typed.Paths.ConfigFilePath);
    const std::string record = ReadFile(typed.Paths.AnswersRecordPath);
    // The record holds the PPPoE and update passwords in clear, so only its owner may read it.
    EXPECT_EQ(fs::status(typed.Paths.AnswersRecordPath).permissions(), fs::perms(0600));

    // "password admin " is 15 characters, and the hash after it is 34: "$1$" (3), the salt (8),
    // "$" (1) and 22 hash characters. Taking it from the configuration also shows that the record
    // holds the same hash and not the typed password.
    const std::string hash = config.substr(config.find("password admin ") + 15, 34);
    std::string expected =
        "# Brackwall first-boot answers, written by firstrun after its interview.\n"
        "# firstrun -A FILE replays them on a box with the same cards.\n"
        "hostname " +
        item.Typed[0] +
        "\ndomain example.net\ndns-server 192.168.1.53\n"
        "admin-password-hash " +
        hash + "\n";
    for (const std::string& line : item.Record) expected += line + "\n";
    // Compares the whole text, so the order of the lines counts, and an extra line, such as the
    // date typed in the first case, fails the test.
    EXPECT_EQ(record, expected);

    const TInterviewEnv replayed = Stage(std::string(item.Name) + "-replayed");
    TCardDetection cards;
    ScriptedConsole detection;
    // Cards are detected afresh in the second root, as on another box with the same hardware. The
    // record's driver lines are then checked against that result, and the interview gets the same
    // one through options.Cards.
    cards = DetectCards(detection, replayed.Paths);
    const TAnswersCheck check = CheckAnswersText(record, cards.Nics);
    ASSERT_EQ(Messages(check), std::vector<std::string>{});
    // Has no typed lines, because the record has to answer everything. The date it omits counts as
    // an empty answer, so that is not asked either.
    ScriptedConsole silent;
    TInterviewOptions options;
    // Given and Cards are pointers to locals, so check and cards must live until RunInterview
    // returns.
    options.Given = &check.Given;
    options.Cards = &cards;
    options.WriteRecord = false;
    RunInterview(silent, options, replayed);
    // Equal bytes include the administrator's hash: the replay must write the recorded one through
    // unchanged, not hash it again.
    EXPECT_EQ(ReadFile(replayed.Paths.ConfigFilePath), config);
    // Existence is compared first because two missing files would both read as empty text. The
    // second case has no update user, so it covers a run without an account.
    EXPECT_EQ(fs::exists(replayed.Paths.UpdateAccountFilePath),
              fs::exists(typed.Paths.UpdateAccountFilePath));
    if (fs::exists(typed.Paths.UpdateAccountFilePath)) {
      EXPECT_EQ(ReadFile(replayed.Paths.UpdateAccountFilePath),
                ReadFile(typed.Paths.UpdateAccountFilePath));
    }
    EXPECT_FALSE(fs::exists(replayed.Paths.AnswersRecordPath));
  }
  // The typed date set the clock; the record holds none, so its replay leaves the clock alone.
  EXPECT_EQ(ClockSet.size(), 1u);
}

TEST_F(RecordTest, FileDateSetsTheClockAndNothingIsAskedOrShownBeyondTheBanner) {
  const TInterviewEnv env = Stage("dated");
  ScriptedConsole detection;
  const TCardDetection cards = DetectCards(detection, env.Paths);
  // Leaves out the driver lines, which are optional, and the gateway, which would be refused with
  // eth0 on dhcp.
  const std::string text =
      "hostname fw1\ndomain example.net\ndns-server 192.168.1.53\nadmin-password Adm1n pass\n"
      "eth0 dhcp\neth1 none\nadmin-address 10.0.0.0/8\ntimezone UTC\n"
      "date-time 12/31/2005 23:59:59\n";
  const TAnswersCheck check = CheckAnswersText(text, cards.Nics);
  ASSERT_EQ(Messages(check), std::vector<std::string>{});
  ScriptedConsole silent;
  TInterviewOptions options;
  options.Given = &check.Given;
  options.Cards = &cards;
  RunInterview(silent, options, env);
  EXPECT_EQ(silent.Screen, "Brackwall initial configuration generator v2.0\n\n");
  // 12/31/2005 23:59:59 taken as UTC, one second before 1136073600, the start of 2006. The file's
  // timezone is UTC, so no offset comes into it.
  EXPECT_EQ(ClockSet, std::vector<int64_t>{1136073599});
  // The fixup line must follow eth0's line directly, which shows that the inactive eth1 gets no
  // interface line between them.
  EXPECT_NE(ReadFile(env.Paths.ConfigFilePath).find("\ninterface eth0 address dhcp\nfixup ftp\n"),
            std::string::npos);
}

TEST_F(RecordTest, ADryRunSetsNoClockFromTheFileNorFromTheConsole) {
  const std::string complete =
      "hostname fw1\ndomain example.net\ndns-server 192.168.1.53\nadmin-password Adm1n pass\n"
      "eth0 dhcp\neth1 none\nadmin-address 10.0.0.0/8\ntimezone UTC\n";
  struct TCase {
    const char* Name;
    std::string Text;
    std::vector<std::string> Typed;
  };
  // The same date reaches the interview by two ways, from the file and typed at the console, since
  // either could set the clock. The second case's extra empty line is the one that follows a typed
  // date, as in the replay test.
  const std::vector<TCase> cases = {
      {"file", complete + "date-time 12/31/2005 23:59:59\n", {}},
      {"console", complete + "time-server ntp1\n", {"12/31/2005 23:59:59", ""}},
  };
  for (const TCase& item : cases) {
    SCOPED_TRACE(item.Name);
    const TInterviewEnv env = Stage(std::string("dry-") + item.Name);
    ScriptedConsole detection;
    const TCardDetection cards = DetectCards(detection, env.Paths);
    TAnswersCheck check = CheckAnswersText(item.Text, cards.Nics);
    ASSERT_EQ(Messages(check), std::vector<std::string>{});
    // A date-time left out of the file counts as answered with the empty text, so without this
    // reset the console would not be asked and the typed lines would remain. This is why check is
    // not const here.
    if (!item.Typed.empty()) check.Given.Answered.reset(qDateTime);  // left for the console
    ScriptedConsole console(item.Typed);
    TInterviewOptions options;
    options.DisplayOnly = true;
    options.WriteAccountWhenShown = false;
    options.LeaveClocksAlone = true;
    options.Given = &check.Given;
    options.Cards = &cards;
    RunInterview(console, options, env);
    // Shows that the typed date was really read, so the empty ClockSet below comes from
    // LeaveClocksAlone and not from a question that was skipped.
    EXPECT_EQ(console.Remaining(), 0u);
    EXPECT_EQ(ClockSet, std::vector<int64_t>{});
    // With DisplayOnly the run must leave no configuration file behind in the staged root.
    EXPECT_FALSE(fs::exists(env.Paths.ConfigFilePath));
  }
}

}  // namespace
