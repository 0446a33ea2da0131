#pragma once

#include <string>

// The sub-commands: the thin layer that reads the files, asks the server and RAUC, and hands
// what they said to the pure units. Each returns the exit status.

struct TCommandOptions {
  /// The update server, "https://HOST[:PORT]" (the build's by default).
  std::string Server;
  /// Run by the daily timer: "updates are off" is said once, not every day, and a version that
  /// failed to come up is not installed again by itself.
  bool Scheduled = false;
};

/// Asks the server for the newest firmware of this model and tells whether it is newer.
int RunCheck(const TCommandOptions& options);

/// Installs the server's newest firmware when it is newer (bundle empty), or the given bundle
/// file, into the slot that is not running.
int RunInstall(const TCommandOptions& options, const std::string& bundle);

/// Shows the running version, the other slot's, the account and the last result.
int RunStatus(const TCommandOptions& options);
