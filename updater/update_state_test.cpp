/*
 * Checks the state's text form and the decision taken after a reboot, all in memory. The first
 * tests write a state and read it back, then feed damaged text to the parser and compare the exact
 * error. The later ones start from a state with an installation pending and vary the boot id, the
 * running version and the good mark. Several call ReconcileAfterBoot a second time to show that an
 * outcome is reported once.
 */
#include "update_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Adds the line feed that FormatUpdateState leaves off and ParseUpdateState demands at the end of
// each line.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(UpdateState, WritesTheFieldsThatHaveValuesInTheirOrder) {
  TUpdateState state;
  EXPECT_EQ(Joined(FormatUpdateState(state)), "");
  state.Checked = 1767225600;
  state.Result = rsInstalled;
  // The line feed and the byte 0x01 each come out as '?', so the message read back differs from
  // the one set here.
  state.Message = "2.00.58 is installed in slot B\nand more\x01";
  state.Available = TVersion{58};
  state.Pending = TVersion{58};
  state.PendingBoot = "0f5e7c1a-2b3c-4d5e-8f90-123456789abc";
  state.Failed = TVersion{56};
  state.Other = "2.00.58";
  const std::string text = Joined(FormatUpdateState(state));
  EXPECT_EQ(
      text,
      "CHECKED=1767225600\nRESULT=installed\nMESSAGE=2.00.58 is installed in slot B?and more?\n"
      "AVAILABLE=2.00.58\nPENDING=2.00.58\nPENDING_BOOT=0f5e7c1a-2b3c-4d5e-8f90-123456789abc\n"
      "FAILED=2.00.56\nOTHER=2.00.58\n");
  TUpdateState read;
  ASSERT_EQ(ParseUpdateState(text, read), "");
  EXPECT_EQ(read.Checked, state.Checked);
  EXPECT_EQ(read.Result, rsInstalled);
  EXPECT_EQ(read.Message, "2.00.58 is installed in slot B?and more?");
  EXPECT_EQ(read.Available, state.Available);
  EXPECT_EQ(read.Pending, state.Pending);
  EXPECT_EQ(read.PendingBoot, state.PendingBoot);
  EXPECT_EQ(read.Failed, state.Failed);
  EXPECT_EQ(read.Other, "2.00.58");
}

TEST(UpdateState, EveryResultReadsBack) {
  // rsNone is left out because it writes no RESULT line at all.
  for (TResult result :
       {rsUpToDate, rsAvailable, rsInstalled, rsUpdated, rsFellBack, rsOff, rsFailed}) {
    TUpdateState state;
    state.Result = result;
    TUpdateState read;
    ASSERT_EQ(ParseUpdateState(Joined(FormatUpdateState(state)), read), "");
    EXPECT_EQ(read.Result, result);
  }
}

TEST(UpdateState, LongMessagesAreCut) {
  TUpdateState state;
  state.Message = std::string(1000, 'x');
  // Only the message is set, so it is the first line. The limit counts the message without its
  // key: 8 characters of "MESSAGE=" and 300 of text.
  EXPECT_EQ(FormatUpdateState(state)[0], "MESSAGE=" + std::string(kMaxStateMessage, 'x'));
}

TEST(UpdateState, RefusesADamagedFile) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"RESULT=installed", "update-state:1: the line has no line feed at its end"},
      {"RESULT=maybe\n", "update-state:1: not a value for RESULT"},
      {"RESULT=\n", "update-state:1: not a value for RESULT"},
      {"CHECKED=-5\n", "update-state:1: not a value for CHECKED"},
      {"CHECKED=0123\n", "update-state:1: not a value for CHECKED"},
      {"RESULT=off\nPENDING=58\n", "update-state:2: not a value for PENDING"},
      {"PENDING_BOOT=../x\n", "update-state:1: not a value for PENDING_BOOT"},
      {"garbage\n", "update-state:1: not a KEY=value line"},
      {"PASSWORD=x\n", "update-state:1: unknown key PASSWORD"},
  };
  for (const auto& [text, error] : cases) {
    TUpdateState state;
    // A marker that must survive: a parser that filled state line by line, or cleared it first,
    // would lose it.
    state.Message = "kept";
    EXPECT_EQ(ParseUpdateState(text, state), error) << text;
    EXPECT_EQ(state.Message, "kept");
  }
}

// The state as an installation leaves it, with the same build offered and pending. Names such as
// "boot-1" would not pass the parser's check of PENDING_BOOT, but ReconcileAfterBoot only compares
// them.
TUpdateState Pending(uint32_t build, std::string boot) {
  TUpdateState state;
  state.Result = rsInstalled;
  state.Message = "installed";
  state.Available = TVersion{build};
  state.Pending = TVersion{build};
  state.PendingBoot = std::move(boot);
  return state;
}

TEST(UpdateState, ABootIntoTheNewVersionMarkedGoodIsTheUpdatesEnd) {
  TUpdateState state = Pending(58, "boot-1");
  state.Failed = TVersion{58};  // an earlier try of the same version
  EXPECT_EQ(ReconcileAfterBoot(state, {"boot-2", TVersion{58}, true}),
            "2.00.58 came up after the update and runs");
  EXPECT_EQ(state.Result, rsUpdated);
  EXPECT_EQ(state.Pending, std::nullopt);
  EXPECT_EQ(state.PendingBoot, "");
  EXPECT_EQ(state.Failed, std::nullopt);
  EXPECT_EQ(state.Available, std::nullopt);
  // Said once: the next run finds nothing pending.
  EXPECT_EQ(ReconcileAfterBoot(state, {"boot-3", TVersion{58}, true}), "");
}

TEST(UpdateState, TheOldVersionRunningAgainNamesTheOneThatFailed) {
  TUpdateState state = Pending(58, "boot-1");
  EXPECT_EQ(ReconcileAfterBoot(state, {"boot-5", TVersion{57}, true}),
            "2.00.58 did not come up after the update; 2.00.57 runs again");
  EXPECT_EQ(state.Result, rsFellBack);
  EXPECT_EQ(state.Failed, TVersion{58});
  EXPECT_EQ(state.Pending, std::nullopt);
  EXPECT_EQ(state.Message, "2.00.58 did not come up after the update; 2.00.57 runs again");
  // Pending is gone after the first call, so a further boot reports nothing, and Failed keeps
  // naming 58.
  EXPECT_EQ(ReconcileAfterBoot(state, {"boot-6", TVersion{57}, true}), "");
  EXPECT_EQ(state.Failed, TVersion{58});
}

TEST(UpdateState, NothingIsDecidedBeforeTheRebootOrWhileTheNewSlotIsOnItsTries) {
  // Each entry lacks one thing a decision needs, so the state must stay pending for a later call
  // to settle.
  const std::vector<TBootFacts> undecided = {
      {"boot-1", TVersion{57}, true},   // the installation's own boot
      {"boot-2", TVersion{58}, false},  // new slot up, not yet marked good
      {"boot-2", TVersion{58}, std::nullopt}, {"", TVersion{57}, true},  // no boot id to compare
      {"boot-2", std::nullopt, true},                                    // running version unknown
  };
  for (const TBootFacts& facts : undecided) {
    TUpdateState state = Pending(58, "boot-1");
    EXPECT_EQ(ReconcileAfterBoot(state, facts), "") << facts.BootId;
    EXPECT_EQ(state.Pending, TVersion{58});
    EXPECT_EQ(state.Result, rsInstalled);
  }
  // With nothing pending, a new boot id and a known running version still change nothing.
  TUpdateState nothing;
  EXPECT_EQ(ReconcileAfterBoot(nothing, {"boot-9", TVersion{57}, true}), "");
  EXPECT_EQ(nothing.Result, rsNone);
}

}  // namespace
