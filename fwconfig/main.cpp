// fwconfig: makes the running system match the firewall's configuration file.
//   fwconfig apply            at boot, after the closed baseline: the whole configuration, or
//                             the box stays closed
//   fwconfig apply --reload   on a running box: a changed configuration takes effect whole; a bad
//                             one, or one that fails at any step, changes nothing
//   fwconfig check [FILE]     reads the file (by default the configuration) and names bad lines
// FWCONFIG_ROOT, when set and not empty, is the root of every path and program the reader uses.
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "apply.h"
#include "config_format.h"
#include "plan.h"

namespace {

constexpr std::string_view Usage =
    "usage: fwconfig apply [--reload]\n"
    "       fwconfig check [FILE]\n";

std::string RootFromEnvironment() {
  const char* root = std::getenv("FWCONFIG_ROOT");
  return root == nullptr ? std::string() : std::string(root);
}

int Check(const TSystemRoot& root, const char* file) {
  TConfigRead read;
  if (file == nullptr) {
    read = ReadConfigFile(root);
  } else {
    read.Bytes = ReadWholeFile(file);
    if (!read.Bytes) read.Error = std::string("config: cannot read ") + file;
  }
  if (!read.Bytes) {
    std::cout << read.Error << '\n';
    return 1;
  }
  const TConfigParse parsed = ParseConfig(*read.Bytes);
  for (const TConfigError& error : parsed.Errors) std::cout << FormatConfigError(error) << '\n';
  return parsed.Ok() ? 0 : 1;
}

int Apply(const TSystemRoot& root, bool reload) {
  const TConfigRead read = ReadConfigFile(root);
  TConfigParse parsed;
  if (read.Bytes) parsed = ParseConfig(*read.Bytes);
  if (reload && (!read.Bytes || !parsed.Ok())) {
    // The running configuration was a good one: a typing error in the new file must not take the
    // box off the network.
    if (!read.Bytes) std::cerr << read.Error << '\n';
    for (const TConfigError& error : parsed.Errors) std::cerr << FormatConfigError(error) << '\n';
    std::cerr << "fwconfig: the configuration has errors; the running one stays\n";
    return 1;
  }
  const TPlan plan = read.Bytes ? PlanConfiguration(parsed) : PlanWithoutConfiguration(read.Error);
  return ApplyPlan(plan, root, !reload, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  const TSystemRoot root(RootFromEnvironment());
  try {
    if (command == "apply" && argc == 2) return Apply(root, false);
    if (command == "apply" && argc == 3 && std::string_view(argv[2]) == "--reload") {
      return Apply(root, true);
    }
    if (command == "check" && argc <= 3) return Check(root, argc == 3 ? argv[2] : nullptr);
    if ((command == "--help" || command == "-h") && argc == 2) {
      std::cout << Usage;
      return 0;
    }
  } catch (const std::exception& error) {
    std::cerr << "fwconfig: " << error.what() << '\n';
    return 1;
  }
  std::cerr << Usage;
  return 2;
}
