/*
 * Checks the verdict and the exact message for server offers and for bundles, each from a table of
 * cases run through one loop. The messages are compared word for word, so a change of wording in
 * the judging code has to be made here too.
 */
#include "decision.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Fills just the two fields that the judgement reads; build is the N of 2.00.N.
TOffer Offer(std::string model, uint32_t build) {
  TOffer offer;
  offer.Model = std::move(model);
  offer.Version = TVersion{build};
  return offer;
}

// Besides the three version outcomes, two cases offer build 99 over 57 under another model name,
// one differing only in case, so a newer build must not outweigh the model. Builds 9 and 10 would
// sort the other way round as text.
TEST(Decision, AnOfferIsTakenOnlyWhenNewerAndForThisModel) {
  struct TCase {
    TOffer Offer;
    uint32_t Running;
    TVerdict Verdict;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {Offer("GX-710", 58), 57, vdNewer, "2.00.58 is available (2.00.57 runs)"},
      // Build numbers, not text: 100 is newer than 99.
      {Offer("GX-710", 100), 99, vdNewer, "2.00.100 is available (2.00.99 runs)"},
      {Offer("GX-710", 57), 57, vdCurrent,
       "the update server offers 2.00.57, which runs already: nothing to install"},
      {Offer("GX-710", 9), 10, vdOlder,
       "the update server offers 2.00.9, older than the running 2.00.10: refused"},
      {Offer("GX-9", 99), 57, vdOtherModel,
       "the update server offers a bundle for the GX-9, not for this GX-710: refused"},
      {Offer("gx-710", 99), 57, vdOtherModel,
       "the update server offers a bundle for the gx-710, not for this GX-710: refused"},
  };
  for (const TCase& c : cases) {
    const TJudgement judgement = JudgeOffer(c.Offer, kApplianceModel, TVersion{c.Running});
    EXPECT_EQ(judgement.Verdict, c.Verdict) << c.Message;
    EXPECT_EQ(judgement.Message, c.Message);
  }
}

// The running version is 2.00.57 throughout. The last case has the right compatible string but a
// version that does not parse, which shares its verdict with a foreign bundle and differs in the
// message.
TEST(Decision, ABundleMustBeForThisSystemAndNewer) {
  struct TCase {
    TBundleInfo Bundle;
    TVerdict Verdict;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {{"morvane-gx-710", "2.00.58"}, vdNewer, "2.00.58 is available (2.00.57 runs)"},
      {{"morvane-gx-710", "2.00.57"},
       vdCurrent,
       "the bundle holds 2.00.57, which runs already: nothing to install"},
      {{"morvane-gx-710", "2.00.3"},
       vdOlder,
       "the bundle holds 2.00.3, older than the running 2.00.57: refused"},
      {{"morvane-gx-9", "2.00.99"},
       vdOtherModel,
       "the bundle is for \"morvane-gx-9\", not for this box (\"morvane-gx-710\"): refused"},
      {{"morvane-gx-710", "2.1"},
       vdOtherModel,
       "the bundle's version \"2.1\" is not 2.00.N: refused"},
  };
  for (const TCase& c : cases) {
    const TJudgement judgement = JudgeBundle(c.Bundle, "morvane-gx-710", TVersion{57});
    EXPECT_EQ(judgement.Verdict, c.Verdict) << c.Message;
    EXPECT_EQ(judgement.Message, c.Message);
  }
}

}  // namespace
