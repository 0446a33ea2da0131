// Prints the packet filter for the cards and addresses given on the command line, so that tests
// can load the very text the reader would load:
//   fwconfig_filter_print --outside eth0 [--dhcp] [--inside ethN]... [--ssh ADDRESS]
//                         [--https ADDRESS] [--fixup ftp|irc|h323|mms]...
// The ruleset goes to standard output, each notice to standard error.
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "filter_rules.h"

namespace {

TIpv4Network NetworkArgument(std::string_view option, std::string_view text) {
  const auto network = ParseIpv4Network(text);
  if (!network) throw std::invalid_argument(std::string(option) + ": not an address");
  return *network;
}

TFilterInput ParseArguments(int argc, char** argv) {
  TFilterInput input;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--dhcp") {
      input.OutsideDhcp = true;
      continue;
    }
    if (i + 1 >= argc) throw std::invalid_argument(std::string(option) + ": needs a value");
    const std::string_view value = argv[++i];
    if (option == "--outside") {
      input.OutsideInterface = value;
    } else if (option == "--inside") {
      input.InsideInterfaces.emplace_back(value);
    } else if (option == "--ssh") {
      input.SshFrom = NetworkArgument(option, value);
    } else if (option == "--https") {
      input.HttpsFrom = NetworkArgument(option, value);
    } else if (option == "--fixup" && value == "ftp") {
      input.Fixups.Ftp = true;
    } else if (option == "--fixup" && value == "irc") {
      input.Fixups.Irc = true;
    } else if (option == "--fixup" && value == "h323") {
      input.Fixups.H323 = true;
    } else if (option == "--fixup" && value == "mms") {
      input.Fixups.Mms = true;
    } else {
      throw std::invalid_argument(std::string(option) + ": unknown option or value");
    }
  }
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const TFilterRuleset ruleset = BuildFilterRuleset(ParseArguments(argc, argv));
    std::cout << ruleset.Text;
    for (const std::string& notice : ruleset.Notices) std::cerr << notice << '\n';
    std::cout.flush();
    return std::cout ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "fwconfig_filter_print: " << error.what() << '\n';
    return 2;
  }
}
