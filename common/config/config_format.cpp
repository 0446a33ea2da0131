/*
 * Turns the text of a configuration file into settings plus a list of errors with line numbers,
 * and writes settings back as lines in one fixed order. ParseConfig refuses oversized or
 * NUL-bearing input outright, then hands each line to one TParser, which fills the caller's
 * TConfigParse through references. A bad line adds an error and leaves its setting alone, so
 * parsing goes on to the end. Finish must run after the last line, because it checks rules that
 * span several lines and drops what cannot stand. Without exactly the known version, no setting is
 * returned at all.
 */
#include "config_format.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace {

// Sizes CardLines_, which is indexed by card number. Interface reads at most two digits, so 99 is
// the highest index it can produce; allowing more digits there needs a larger value here.
constexpr int MaxCardNumber = 99;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only, so the result does not depend on the locale.
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A decimal number without sign or leading zero, at most maxDigits digits.
std::optional<uint32_t> ParseDecimal(std::string_view text, size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  // Gives each number one spelling: "0" and "7" pass, "07" and "00" do not, so eth7 cannot also be
  // written eth07.
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  uint32_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops quietly at the first character that is no digit, so "1a" would yield 1 if the
  // end pointer were not compared too.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// A crypt(3) result: its alphabet only, so that no field separator of the account tools (':')
// and no blank can stand in it.
bool IsCryptHash(std::string_view text) {
  if (text.size() < 13) return false;
  for (char c : text) {
    if (!IsAlnum(c) && c != '.' && c != '/' && c != '$') return false;
  }
  return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr clamps to the length of the text, so a text shorter than the prefix compares unequal
  // instead of throwing.
  return text.substr(0, prefix.size()) == prefix;
}

class TParser {
 public:
  // S_ is an alias of out.Settings, so the parser owns no result of its own and must not outlive
  // the object it was given.
  explicit TParser(TConfigParse& out) : Out_(out), S_(out.Settings) {}

  void Line(size_t number, std::string_view line);
  void Finish();

  // Set by a version line of whatever value; VersionRefused tells whether that value was a foreign
  // one. ParseConfig needs both to choose between its two messages.
  bool SawVersion = false;
  bool VersionRefused = false;

 private:
  struct TSeen {
    // 0 means not met yet, which works because ParseConfig counts lines from 1. Finish also uses
    // the number to place its errors on the line concerned.
    size_t Line = 0;
  };

  void Error(size_t line, std::string_view reason) {
    Out_.Errors.push_back({line, std::string(reason)});
  }

  // False (and an error) when the single-valued line was met before.
  bool Once(TSeen& seen, size_t line) {
    if (seen.Line != 0) {
      Error(line, "given twice");
      return false;
    }
    // Marked before the caller checks the value, so a faulty first line still uses up the one
    // chance: a correct second line is reported as given twice and the setting stays unset.
    seen.Line = line;
    return true;
  }

  void Password(size_t line, std::string_view rest, std::string& hash, TSeen& seen);
  void Interface(size_t line, std::string_view rest);
  void Route(size_t line, std::string_view rest);
  void PppoeUser(size_t line, std::string_view rest);
  void Fixup(size_t line, std::string_view rest);
  void AdminAddress(size_t line, std::string_view rest, std::optional<TMaskedAddress>& from,
                    TSeen& seen);

  TConfigParse& Out_;
  TConfigSettings& S_;
  TSeen Version_, HostName_, Hardware_, Domain_, NameServer_, TimeZone_, TimeServer_, Admin_,
      Debug_, Route_, Pppoe_, SshServer_, Ssh_, HttpServer_, Http_;
  // The line on which each card was accepted, by card number, with 0 for none.
  std::array<size_t, MaxCardNumber + 1> CardLines_{};
};

void TParser::Line(size_t number, std::string_view line) {
  // Only a '#' in the first column makes a comment; a blank before it leads to the error at the
  // end of the chain.
  if (line.empty() || line.front() == '#') return;
  if (line.back() == '\r') return Error(number, "carriage return at the end of the line");

  std::string_view rest;
  // Changes rest only on a match. The prefixes end in a blank, so a bare "hostname" matches none
  // of them and is reported as no configuration line.
  const auto take = [&](std::string_view prefix) {
    if (!StartsWith(line, prefix)) return false;
    rest = line.substr(prefix.size());
    return true;
  };

  if (take("config version ")) {
    if (!Once(Version_, number)) return;
    SawVersion = true;
    // Reading goes on after a foreign version; ParseConfig throws away whatever the other lines
    // gave.
    if (rest != ConfigVersion) {
      VersionRefused = true;
      Error(number, "another config version");
    }
  } else if (take("hostname ")) {
    if (!Once(HostName_, number)) return;
    // The Fault functions answer with an empty text when the value is acceptable, otherwise with
    // the reason to report.
    if (const std::string_view fault = HostNameFault(rest); !fault.empty()) {
      return Error(number, fault);
    }
    S_.HostName = rest;
  } else if (line == "hardware autodetect") {
    if (!Once(Hardware_, number)) return;
    S_.HardwareAutodetect = true;
  } else if (take("domain-name ")) {
    if (!Once(Domain_, number)) return;
    if (const std::string_view fault = DomainNameFault(rest); !fault.empty()) {
      return Error(number, fault);
    }
    S_.DomainName = rest;
  } else if (take("name-server ")) {
    if (!Once(NameServer_, number)) return;
    const TAddressValue server = ReadNameServer(rest);
    if (!server.Address) return Error(number, server.Fault);
    S_.NameServer = server.Address;
  } else if (take("clock timezone ")) {
    if (!Once(TimeZone_, number)) return;
    if (const std::string_view fault = TimeZoneFault(rest); !fault.empty()) {
      return Error(number, fault);
    }
    S_.TimeZone = rest;
  } else if (take("clock server ")) {
    if (!Once(TimeServer_, number)) return;
    if (const std::string_view fault = TimeServerFault(rest); !fault.empty()) {
      return Error(number, fault);
    }
    S_.TimeServer = rest;
  } else if (take("password admin ")) {
    Password(number, rest, S_.AdminHash, Admin_);
  } else if (take("password debug ")) {
    Password(number, rest, S_.DebugHash, Debug_);
  } else if (take("interface ")) {
    Interface(number, rest);
  } else if (take("route ")) {
    Route(number, rest);
  } else if (take("pppoe user ")) {
    PppoeUser(number, rest);
  } else if (take("fixup ")) {
    Fixup(number, rest);
  } else if (line == "ssh server enable") {
    // The whole line is compared before the "ssh " prefix is tried; in the other order "server
    // enable" would be read as an address. The http pair below depends on the same order.
    if (Once(SshServer_, number)) S_.SshServer = true;
  } else if (take("ssh ")) {
    AdminAddress(number, rest, S_.SshFrom, Ssh_);
  } else if (line == "http server enable") {
    if (Once(HttpServer_, number)) S_.HttpServer = true;
  } else if (take("http ")) {
    AdminAddress(number, rest, S_.HttpFrom, Http_);
  } else {
    Error(number, "not a configuration line");
  }
}

void TParser::Password(size_t line, std::string_view rest, std::string& hash, TSeen& seen) {
  if (!Once(seen, line)) return;
  constexpr std::string_view Suffix = " encrypted";
  // The size test comes first so that the subtraction cannot wrap around, and it also refuses a
  // line with nothing before the suffix.
  if (rest.size() <= Suffix.size() || rest.substr(rest.size() - Suffix.size()) != Suffix) {
    return Error(line, "a password must be given as its hash, followed by \"encrypted\"");
  }
  const std::string_view text = rest.substr(0, rest.size() - Suffix.size());
  if (!IsCryptHash(text)) return Error(line, "not a password hash");
  hash = text;
}

void TParser::Interface(size_t line, std::string_view rest) {
  // "ethN address VALUE"
  const size_t blank = rest.find(' ');
  const std::string_view name = rest.substr(0, blank);
  // For "eth0 address dhcp" the first blank is at 4, the name is "eth0" and the value starts at 4
  // + 1 + 8 = 13.
  if (blank == std::string_view::npos || !StartsWith(name, "eth") ||
      !StartsWith(rest.substr(blank + 1), "address ")) {
    return Error(line, "not a configuration line");
  }
  // A bare "eth" leaves an empty text here, which ParseDecimal refuses.
  const std::optional<uint32_t> number = ParseDecimal(name.substr(3), 2);
  if (!number) return Error(line, "not a card name");
  const std::string_view written = rest.substr(blank + 1 + std::string_view("address ").size());

  TCardSetting card;
  card.Number = static_cast<int>(*number);
  if (EqualsIgnoringCase(written, "dhcp") || EqualsIgnoringCase(written, "pppoe")) {
    if (card.Number != 0) return Error(line, "dhcp and pppoe are for eth0 only");
    card.Mode = EqualsIgnoringCase(written, "dhcp") ? cmDhcp : cmPppoe;
  } else {
    const TAddressValue address = ReadCardAddress(written);
    if (!address.Address) return Error(line, address.Fault);
    card.Address = *address.Address;
  }
  // Checked last, unlike Once: a card line refused for its address leaves no mark, so a later
  // correct line for the same card is accepted. Of two correct lines the first stands.
  if (CardLines_[card.Number] != 0) return Error(line, "card given twice");
  CardLines_[card.Number] = line;
  S_.Cards.push_back(card);
}

void TParser::Route(size_t line, std::string_view rest) {
  constexpr std::string_view Default = "0.0.0.0/0 ";
  // The prefix includes the blank, so a route line without a gateway ends here as well. Route_ is
  // marked only after this test, so another route does not count as the default one.
  if (!StartsWith(rest, Default)) return Error(line, "only the default route 0.0.0.0/0 is taken");
  if (!Once(Route_, line)) return;
  const TAddressValue gateway = ReadGateway(rest.substr(Default.size()));
  if (!gateway.Address) return Error(line, gateway.Fault);
  S_.DefaultGateway = gateway.Address;
}

void TParser::PppoeUser(size_t line, std::string_view rest) {
  if (!Once(Pppoe_, line)) return;
  // Splits at the first blank only: "joe a b" gives the user "joe" and the password "a b". With no
  // blank the password is empty, and PppoePasswordFault decides on it.
  const size_t blank = rest.find(' ');
  const std::string_view user = rest.substr(0, blank);
  const std::string_view password =
      blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  std::string_view fault = PppoeUserFault(user);
  if (fault.empty()) fault = PppoePasswordFault(password);
  if (!fault.empty()) return Error(line, fault);
  S_.Pppoe = TPppoeAccount{std::string(user), std::string(password)};
}

void TParser::Fixup(size_t line, std::string_view rest) {
  // Repeating a fixup is no error, since it only sets the same flag again.
  if (rest == "ftp") {
    S_.FixupFtp = true;
  } else if (rest == "irc") {
    S_.FixupIrc = true;
  } else if (rest == "h323") {
    S_.FixupH323 = true;
  } else if (rest == "mms") {
    S_.FixupMms = true;
  } else {
    Error(line, "not a fixup of the list");
  }
}

void TParser::AdminAddress(size_t line, std::string_view rest, std::optional<TMaskedAddress>& from,
                           TSeen& seen) {
  // The caller's seen and from keep the ssh and http lines apart, so one of each may be given.
  if (!Once(seen, line)) return;
  const TAddressValue address = ReadAdminAddress(rest);
  if (!address.Address) return Error(line, address.Fault);
  from = address.Address;
}

// What needs several lines: made consistent by dropping the line that cannot stand, so that the
// settings of a bad file hold only what may apply.
void TParser::Finish() {
  // Besides giving a steady order, this puts eth0 first when it is present, which the erase below
  // relies on. Card numbers are unique by now, so an unstable sort is enough.
  std::sort(S_.Cards.begin(), S_.Cards.end(),
            [](const TCardSetting& a, const TCardSetting& b) { return a.Number < b.Number; });
  const TCardSetting* eth0 = S_.Card(0);
  // The modes are copied out because the erase below makes the eth0 pointer invalid.
  bool eth0Pppoe = eth0 != nullptr && eth0->Mode == cmPppoe;
  const bool eth0Dhcp = eth0 != nullptr && eth0->Mode == cmDhcp;

  if (eth0Pppoe && !S_.Pppoe) {
    Error(CardLines_[0], "pppoe needs a pppoe user line");
    S_.Cards.erase(S_.Cards.begin());
    // With eth0 gone, a default route is no longer refused for pppoe but goes on to the gateway
    // check, which then gets no card address.
    eth0Pppoe = false;
  } else if (S_.Pppoe && !eth0Pppoe) {
    Error(Pppoe_.Line, "a pppoe user line needs eth0 on pppoe");
    S_.Pppoe.reset();
  }
  if (S_.DefaultGateway) {
    if (eth0Pppoe) {
      Error(Route_.Line, "the default route of pppoe is its link's");
      S_.DefaultGateway.reset();
    } else if (eth0Dhcp) {
      Error(Route_.Line, "the default route of dhcp is its lease's");
      S_.DefaultGateway.reset();
    } else {
      // eth0 may have been dropped above: it is looked up again.
      const TCardSetting* outside = S_.Card(0);
      // Only an eth0 with a written address, or none at all, gets this far, so the address passed
      // is never the unset one of a dhcp or pppoe card.
      const std::string_view fault =
          GatewayFault(*S_.DefaultGateway, outside != nullptr ? &outside->Address : nullptr);
      if (!fault.empty()) {
        Error(Route_.Line, fault);
        S_.DefaultGateway.reset();
      }
    }
  }
  // Also reached when the ssh address line was given but refused, so both lines are then reported.
  // An address without the enable line is kept and is no error.
  if (S_.SshServer && !S_.SshFrom) {
    Error(SshServer_.Line, "ssh server enable needs an ssh address line");
    S_.SshServer = false;
  }
  if (S_.HttpServer && !S_.HttpFrom) {
    Error(HttpServer_.Line, "http server enable needs an http address line");
    S_.HttpServer = false;
  }
  // Errors found in Finish are appended last but belong to earlier lines. The stable sort keeps
  // those of one line in the order found.
  std::stable_sort(Out_.Errors.begin(), Out_.Errors.end(),
                   [](const TConfigError& a, const TConfigError& b) { return a.Line < b.Line; });
}

}  // namespace

const TCardSetting* TConfigSettings::Card(int number) const {
  for (const TCardSetting& card : Cards) {
    // The pointer leads into Cards and lasts only until that vector changes. The scan does not
    // need the cards sorted.
    if (card.Number == number) return &card;
  }
  return nullptr;
}

std::string FormatConfigError(const TConfigError& error) {
  if (error.Line == 0) return "config: " + error.Reason;
  return "config:" + std::to_string(error.Line) + ": " + error.Reason;
}

TConfigParse ParseConfig(std::string_view bytes) {
  TConfigParse out;
  // Refused means that no setting stands. Errors without Refused mean that the remaining settings
  // are usable.
  if (bytes.size() > MaxConfigBytes) {
    out.Refused = true;
    out.Errors.push_back({0, "the file is over " + std::to_string(MaxConfigBytes) + " bytes"});
    return out;
  }
  const size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos) {
    out.Refused = true;
    const size_t line =
        1 + static_cast<size_t>(std::count(bytes.begin(), bytes.begin() + nul, '\n'));
    out.Errors.push_back({line, "NUL byte"});
    return out;
  }

  TParser parser(out);
  size_t number = 0;
  while (!bytes.empty()) {
    ++number;
    const size_t end = bytes.find('\n');
    parser.Line(number, bytes.substr(0, end));
    // A last line without a newline is still read, and a final newline does not start another
    // line. Empty lines count, so the numbers match an editor's.
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
  }
  if (!parser.SawVersion || parser.VersionRefused) {
    // Lines of a format this reader does not know may mean something else: none of them stands.
    std::vector<TConfigError> errors;
    for (TConfigError& error : out.Errors) {
      // Picks the error by its text, so this wording must stay the same as in TParser::Line, or
      // the reason for the refusal is lost.
      if (error.Reason == "another config version") errors.push_back(std::move(error));
    }
    if (!parser.SawVersion) errors.push_back({0, "no config version line"});
    // Clears the settings and errors already gathered; the errors to keep were moved out
    // beforehand.
    out = TConfigParse{};
    out.Errors = std::move(errors);
    out.Refused = true;
    return out;
  }
  parser.Finish();
  return out;
}

std::vector<std::string> FormatConfigLines(const TConfigSettings& s) {
  std::vector<std::string> lines = {std::string(ConfigHeaderLine),
                                    "config version " + std::string(ConfigVersion)};
  // The line argument is built even when present is false, which is why the calls below test each
  // optional again before reading it.
  const auto add = [&](bool present, std::string line) {
    if (present) lines.push_back(std::move(line));
  };
  add(!s.HostName.empty(), "hostname " + s.HostName);
  add(s.HardwareAutodetect, "hardware autodetect");
  add(!s.DomainName.empty(), "domain-name " + s.DomainName);
  add(s.NameServer.has_value(),
      "name-server " + (s.NameServer ? FormatMaskedAddress(*s.NameServer) : ""));
  add(!s.TimeZone.empty(), "clock timezone " + s.TimeZone);
  add(!s.TimeServer.empty(), "clock server " + s.TimeServer);
  add(!s.AdminHash.empty(), "password admin " + s.AdminHash + " encrypted");
  add(!s.DebugHash.empty(), "password debug " + s.DebugHash + " encrypted");
  for (const TCardSetting& card : s.Cards) {
    // The mode is written in lower case even if the file had "DHCP", since reading ignores case
    // there.
    std::string written = card.Mode == cmDhcp    ? "dhcp"
                          : card.Mode == cmPppoe ? "pppoe"
                                                 : FormatMaskedAddress(card.Address);
    lines.push_back("interface eth" + std::to_string(card.Number) + " address " + written);
  }
  add(s.DefaultGateway.has_value(),
      "route 0.0.0.0/0 " + (s.DefaultGateway ? FormatAddress(s.DefaultGateway->Address) : ""));
  // The password goes last, so blanks inside it survive being read back.
  add(s.Pppoe.has_value(), s.Pppoe ? "pppoe user " + s.Pppoe->User + " " + s.Pppoe->Password : "");
  add(s.FixupFtp, "fixup ftp");
  add(s.FixupIrc, "fixup irc");
  add(s.FixupH323, "fixup h323");
  add(s.FixupMms, "fixup mms");
  add(s.SshServer, "ssh server enable");
  add(s.SshFrom.has_value(), "ssh " + (s.SshFrom ? FormatMaskedAddress(*s.SshFrom) : ""));
  add(s.HttpServer, "http server enable");
  add(s.HttpFrom.has_value(), "http " + (s.HttpFrom ? FormatMaskedAddress(*s.HttpFrom) : ""));
  return lines;
}

std::string FormatConfig(const TConfigSettings& settings) {
  std::string text;
  for (const std::string& line : FormatConfigLines(settings)) {
    text += line;
    // The last line gets its newline too.
    text += '\n';
  }
  return text;
}
