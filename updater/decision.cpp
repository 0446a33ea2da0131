/*
 * Turns a candidate firmware and the running version into a verdict with its message. Both entry
 * points settle the model first and return at once on a mismatch; what passes goes to one shared
 * version comparison, to which each gives the words that open its messages.
 */
#include "decision.h"

namespace {

TJudgement ByVersion(TVersion offered, TVersion running, std::string_view what) {
  const std::string offeredText = FormatVersion(offered);
  const std::string runningText = FormatVersion(running);
  if (offered > running) {
    return {vdNewer, offeredText + " is available (" + runningText + " runs)"};
  }
  if (offered == running) {
    return {vdCurrent,
            std::string(what) + " " + offeredText + ", which runs already: nothing to install"};
  }
  return {vdOlder, std::string(what) + " " + offeredText + ", older than the running " +
                       runningText + ": refused"};
}

}  // namespace

TJudgement JudgeOffer(const TOffer& offer, std::string_view model, TVersion running) {
  // The match is exact, case included, and comes before the versions: a GX-9 offer of 2.00.99 is
  // refused even while 2.00.57 runs.
  if (offer.Model != model) {
    return {vdOtherModel, "the update server offers a bundle for the " + offer.Model +
                              ", not for this " + std::string(model) + ": refused"};
  }
  return ByVersion(offer.Version, running, "the update server offers");
}

TJudgement JudgeBundle(const TBundleInfo& bundle, std::string_view systemCompatible,
                       TVersion running) {
  if (bundle.Compatible != systemCompatible) {
    return {vdOtherModel, "the bundle is for \"" + bundle.Compatible + "\", not for this box (\"" +
                              std::string(systemCompatible) + "\"): refused"};
  }
  // The manifest gives the version as text, so it has to parse before it can be compared; "2.1"
  // ends here.
  std::optional<TVersion> version = ParseVersion(bundle.Version);
  if (!version) {
    return {vdOtherModel, "the bundle's version \"" + bundle.Version + "\" is not 2.00.N: refused"};
  }
  return ByVersion(*version, running, "the bundle holds");
}
