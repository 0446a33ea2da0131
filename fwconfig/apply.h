#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "plan.h"

/// The running system's paths and programs, all under one root: "" for the real system, the
/// folder of FWCONFIG_ROOT for a staged one (programs included: a staged root brings its own).
class TSystemRoot {
 public:
  explicit TSystemRoot(std::string root) : Root_(std::move(root)) {}

  /// path (absolute on the target system) under the root.
  std::string Path(std::string_view path) const { return Root_ + std::string(path); }

 private:
  std::string Root_;
};

/// The whole file, or nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

/// The configuration file's bytes (at most one byte over the limit, so that the parser can
/// refuse the size), or the error line for the journal when it cannot be read or is not a
/// regular file.
struct TConfigRead {
  std::optional<std::string> Bytes;
  std::string Error;
};
TConfigRead ReadConfigFile(const TSystemRoot& root);

/// Makes the running system match the plan, whole or not at all: the files that differ (keys and
/// certificate that are missing or damaged included) written beside their places, the filter
/// loaded unless the kernel still holds it, the files switched, the host name, the accounts, the
/// cards, then the services whose files changed. A failure before the services puts everything
/// back as it ran; at boot the box then stays closed. boot: the services start after the reader
/// (their files are simply there); otherwise the running ones are reloaded. Journal lines go to
/// log, the errors and the certificate's fingerprint also to the console. Returns the exit status:
/// 0 when everything applied, 1 when the configuration had errors or a step failed.
int ApplyPlan(const TPlan& plan, const TSystemRoot& root, bool boot, std::ostream& log);
