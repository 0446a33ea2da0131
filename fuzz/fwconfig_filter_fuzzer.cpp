// The filter's inputs come from the configuration: whatever the names and addresses, the ruleset
// is refused (std::invalid_argument, nothing else) or holds nothing that nft could read as more
// than a name or an address.
// Input: one byte of switches (DHCP, ssh, https, the four fixups), then lines: the outside card,
// the ssh address, the https address, and every inside card.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "filter_rules.h"
#include "fuzz_check.h"

namespace {

// Turns the input into a TFilterInput, predicts from the interface names alone whether
// BuildFilterRuleset should refuse it, and holds the builder to that prediction. When a ruleset
// comes back, its text and notices are checked by counting characters and entries. The two address
// lines also go through CheckAddress, which tests the parser by itself, whether or not the
// switches pass them to the filter.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  // A final line feed opens no further line, but an empty line in the middle is kept: "a\n\nb"
  // gives three.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

std::string Canonical(const TIpv4Network& network) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!text.empty()) text += '.';
    // The shift binds before the mask, so 0x0A000001 gives 10, 0, 0 and 1 in turn.
    text += std::to_string(network.Address >> shift & 0xff);
  }
  return text + "/" + std::to_string(network.PrefixLength);
}

void CheckAddress(const std::string& text) {
  const auto network = ParseIpv4Network(text);
  if (!network) return;
  Check(network->PrefixLength >= 0 && network->PrefixLength <= 32, "mask length 0 to 32");
  // Compares whole results, so a canonical text that the parser refuses fails as well.
  Check(ParseIpv4Network(Canonical(*network)) == network, "canonical form reads back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t switches = data[0];
  const std::vector<std::string> lines =
      Lines(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  // Lines the input lacks read as empty, so short inputs still reach the builder.
  auto line = [&](std::size_t i) { return i < lines.size() ? lines[i] : std::string(); };

  TFilterInput input;
  input.OutsideInterface = line(0);
  input.OutsideDhcp = (switches & 1) != 0;
  CheckAddress(line(1));
  CheckAddress(line(2));
  if ((switches & 2) != 0) input.SshFrom = ParseIpv4Network(line(1));
  if ((switches & 4) != 0) input.HttpsFrom = ParseIpv4Network(line(2));
  input.Fixups = {.Ftp = (switches & 8) != 0,
                  .Irc = (switches & 16) != 0,
                  .H323 = (switches & 32) != 0,
                  .Mms = (switches & 64) != 0};
  for (std::size_t i = 3; i < lines.size(); ++i) input.InsideInterfaces.push_back(lines[i]);

  // Addresses play no part in this expectation, so a refusal caused by one would fail the check
  // below.
  bool namesFit = IsValidInterfaceName(input.OutsideInterface);
  for (std::size_t i = 0; i < input.InsideInterfaces.size(); ++i) {
    const std::string& name = input.InsideInterfaces[i];
    // The count includes the name itself, so 1 means no duplicate.
    namesFit = namesFit && IsValidInterfaceName(name) && name != input.OutsideInterface &&
               std::count(input.InsideInterfaces.begin(), input.InsideInterfaces.end(), name) == 1;
  }

  TFilterRuleset ruleset;
  // An exception of another type is not caught and ends the run as a crash.
  try {
    ruleset = BuildFilterRuleset(input);
  } catch (const std::invalid_argument&) {
    Check(!namesFit, "a ruleset refused only for a name that does not fit");
    return 0;
  }
  Check(namesFit, "a ruleset made only of names that fit");
  const std::string& text = ruleset.Text;
  Check(std::all_of(text.begin(), text.end(),
                    [](char c) { return c == '\t' || c == '\n' || (c >= ' ' && c <= '~'); }),
        "printable text");
  Check(std::count(text.begin(), text.end(), '{') == std::count(text.begin(), text.end(), '}'),
        "braces in pairs");
  Check(std::count(text.begin(), text.end(), '"') % 2 == 0, "quotes in pairs");
  // The count is the same for every combination of switches and names, so a builder change that
  // adds or drops a semicolon must change it too.
  Check(std::count(text.begin(), text.end(), ';') == 10, "only the chains' own semicolons");
  Check(ruleset.Notices.size() == (input.Fixups.Mms ? 1U : 0U), "one notice, for mms");
  return 0;
}
