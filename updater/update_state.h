#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "version.h"

// The client's own state on the configuration disk, the one file an update changes there. Lines
// "KEY=value" in this order, each only when it has a value:
//   CHECKED=<seconds since 1970, UTC, of the last check>
//   RESULT=<up-to-date|available|installed|updated|fell-back|off|failed>
//   MESSAGE=<the last result's line, printable ASCII>
//   AVAILABLE=<the newer version the server offered>
//   PENDING=<the version installed into the other slot, not yet come up>
//   PENDING_BOOT=<the boot id of the installation's boot>
//   FAILED=<the version that did not come up, after the fallback to the old slot>
//   OTHER=<the other slot's version as RAUC last told it>

enum TResult : uint8_t {
  rsNone,
  rsUpToDate,
  rsAvailable,
  rsInstalled,
  rsUpdated,
  rsFellBack,
  rsOff,
  rsFailed
};

struct TUpdateState {
  int64_t Checked = 0;
  TResult Result = rsNone;
  std::string Message;
  std::optional<TVersion> Available;
  std::optional<TVersion> Pending;
  std::string PendingBoot;
  std::optional<TVersion> Failed;
  std::string Other;
};

/// The longest message kept.
inline constexpr size_t kMaxStateMessage = 300;

/// The word of a result in the file ("" for rsNone).
std::string_view ResultWord(TResult result);

/// The file's lines; the message is made one line of printable ASCII, cut to kMaxStateMessage.
std::vector<std::string> FormatUpdateState(const TUpdateState& state);

/// Parses the whole file into state; empty on success, else "update-state:LINE: reason".
std::string ParseUpdateState(std::string_view text, TUpdateState& state);

/// What the boot after an installation shows.
struct TBootFacts {
  std::string BootId;
  std::optional<TVersion> Running;
  /// RAUC's word on the booted slot: marked good once the firewall came up.
  std::optional<bool> BootedGood;
};

/// Takes the outcome of a pending installation into state once the box has booted again: the new
/// version up and marked good (updated), or the old one running again (fell back, FAILED set).
/// Returns the line to report, or empty when there is nothing new.
std::string ReconcileAfterBoot(TUpdateState& state, const TBootFacts& facts);
