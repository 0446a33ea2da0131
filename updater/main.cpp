// quarra-update: the maker's signed firmware into the slot that is not running, with RAUC.
//   quarra-update check [--scheduled] [--server URL]            is a newer firmware offered?
//   quarra-update install [--scheduled] [--server URL] [BUNDLE] install it (or a bundle file)
//   quarra-update status                                        versions, account, last result
// UPDATER_ROOT, when set and not empty, is the root of every fixed path and of rauc.
#include <curl/curl.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "build_settings.h"
#include "commands.h"
#include "server_answer.h"

namespace {

constexpr const char* kUsage =
    "usage: quarra-update check [--scheduled] [--server URL]\n"
    "       quarra-update install [--scheduled] [--server URL] [BUNDLE]\n"
    "       quarra-update status\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Ends libcurl's global state on every way out of main.
struct TCurlGlobal {
  bool Ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  ~TCurlGlobal() {
    if (Ok) curl_global_cleanup();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string_view command = argv[1];
  if ((command == "--help" || command == "-h") && argc == 2) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  TCommandOptions options;
  options.Server = UpdateServerUrl;
  std::string bundle;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (command == "status") return Usage();
    if (arg == "--scheduled") {
      options.Scheduled = true;
    } else if (arg == "--server" && i + 1 < argc && IsServerUrl(argv[i + 1])) {
      options.Server = argv[++i];
    } else if (command == "install" && bundle.empty() && !arg.empty() && arg[0] != '-') {
      bundle = arg;
    } else {
      return Usage();
    }
  }
  if (command != "check" && command != "install" && command != "status") return Usage();
  if (options.Scheduled && !bundle.empty()) return Usage();
  TCurlGlobal curl;
  if (!curl.Ok) {
    std::fputs("quarra-update: cannot start libcurl\n", stderr);
    return 1;
  }
  // The messages must reach the journal in the order they were said.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (command == "check") return RunCheck(options);
  if (command == "install") return RunInstall(options, bundle);
  return RunStatus(options);
}
