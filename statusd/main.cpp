// statusd: the status page of the appliance for its administration address.
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "paths.h"
#include "server.h"
#include "stats/stats_root.h"

namespace {

constexpr const char* kUsage =
    "usage: statusd [--listen ADDRESS] [--https-port PORT] [--http-port PORT] [--static-file "
    "PATH]\n"
    "       statusd --check-enabled\n";

// The whole text must be a number: "80x" stops short of the end, an empty text fails to parse and
// 70000 is out of range. The port is written only on success, so a refused value leaves the
// default in place.
bool ParsePort(std::string_view text, uint16_t& port) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  TServerOptions options;
  bool checkEnabled = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--check-enabled") {
      checkEnabled = true;
    } else if (arg == "--listen" && hasValue) {
      options.ListenAddress = argv[++i];
    } else if (arg == "--static-file" && hasValue && argv[i + 1][0] != '\0') {
      options.StaticFile = argv[++i];
    } else if (arg == "--https-port" && hasValue && ParsePort(argv[i + 1], options.HttpsPort)) {
      ++i;
    } else if (arg == "--http-port" && hasValue && ParsePort(argv[i + 1], options.HttpPort)) {
      ++i;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // The figures are read under the same root as every other file of the server.
  SetStatsRoot(StatusRoot());

  if (checkEnabled) {
    try {
      return HttpServerEnabled() ? 0 : 1;
    } catch (const std::runtime_error& error) {
      std::fprintf(stderr, "statusd: %s\n", error.what());
      return 1;
    }
  }

  // Every thread inherits this mask, so the signals wait here for the one sigwait below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    TStatusServer server(options);
    server.Start();
    for (;;) {
      int signal = 0;
      if (sigwait(&signals, &signal) != 0) continue;
      if (signal != SIGHUP) break;
      std::fputs("statusd: reading the configuration again\n", stderr);
      // Off by the configuration is an orderly end: no restart brings the page back.
      if (server.Reload() == TStatusServer::rlSwitchedOff) break;
    }
    server.Stop();
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "statusd: %s\n", error.what());
    return 1;
  }
  return 0;
}
