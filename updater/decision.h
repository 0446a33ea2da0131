#pragma once

#include <string>
#include <string_view>

#include "rauc_output.h"
#include "server_answer.h"
#include "version.h"

// Whether a firmware is one to install on this box: for its model and newer than what runs.

/// The model of this appliance, as the panel and the status page name it.
inline constexpr std::string_view kApplianceModel = "GX-710";

enum TVerdict { vdNewer, vdCurrent, vdOlder, vdOtherModel };

/// The verdict on an offer and the line that tells it.
struct TJudgement {
  TVerdict Verdict = vdCurrent;
  std::string Message;
};

/// The server's offer against this model and the running version.
TJudgement JudgeOffer(const TOffer& offer, std::string_view model, TVersion running);

/// A verified bundle's manifest against the system's compatible string and the running version;
/// a version that is not "2.00.N" counts as another model's.
TJudgement JudgeBundle(const TBundleInfo& bundle, std::string_view systemCompatible,
                       TVersion running);
