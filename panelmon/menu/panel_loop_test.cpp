#include "menu/panel_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "menu/menu.h"
#include "testing/scripted_display.h"

namespace {

// A screen that writes down what the loop hands it and answers as the test says.
class TRecordingScreen : public TScreen {
 public:
  TRecordingScreen(TLCDDisplay& display, std::vector<std::string>& log, std::string name)
      : TScreen(display), Log_(log), Name_(std::move(name)) {}

  void Open() override { Log_.push_back(Name_ + " open"); }
  void Reveal() override { Log_.push_back(Name_ + " reveal"); }
  TLCDButtonSet Keys() const override { return TakenKeys; }
  TStep Press(TLCDButton button) override {
    Log_.push_back(Name_ + " press " + std::to_string(button));
    return Answer();
  }
  TStep Tick(TLCDButton held) override {
    Log_.push_back(Name_ + " tick " + std::to_string(held));
    return Answer();
  }
  TStep RebootFailed() override {
    Log_.push_back(Name_ + " reboot failed");
    return TStep::Stay();
  }

  TLCDButtonSet TakenKeys;
  // The next answer, once; then Stay.
  TStepKind NextKind = skStay;
  bool NextAfterRelease = false;
  std::unique_ptr<TScreen> NextPushed;

 private:
  TStep Answer() {
    TStep step{NextKind, std::move(NextPushed), NextAfterRelease};
    NextKind = skStay;
    NextAfterRelease = false;
    return step;
  }

  std::vector<std::string>& Log_;
  std::string Name_;
};

class PanelLoopTest : public ScriptedDisplayTest {
 protected:
  TRecordingScreen& StartRecording() {
    auto bottom = std::make_unique<TRecordingScreen>(Display, Log, "bottom");
    TRecordingScreen& screen = *bottom;
    Start(std::move(bottom));
    return screen;
  }
  TRecordingScreen& PushOn(TRecordingScreen& below) {
    auto top = std::make_unique<TRecordingScreen>(Display, Log, "top");
    TRecordingScreen& screen = *top;
    below.NextKind = skPush;
    below.NextPushed = std::move(top);
    Tick();
    return screen;
  }

  std::vector<std::string> Log;
};

TEST_F(PanelLoopTest, TicksAtThePollPeriodAndReadsTheButtonsOnceATick) {
  StartRecording();
  Port.Hold(btnDown);
  EXPECT_EQ(Tick(), kPollPeriodMs);
  Port.Release();
  EXPECT_EQ(Tick(), kPollPeriodMs);
  EXPECT_EQ(Port.StatusReads, 2);
  EXPECT_EQ(Log, (std::vector<std::string>{"bottom open", "bottom tick 4", "bottom tick 0"}));
}

TEST_F(PanelLoopTest, APressOfTheScreensKeysIsHandedOverOnceReleased) {
  TRecordingScreen& bottom = StartRecording();
  bottom.TakenKeys = {btnEnter};
  Port.Hold(btnEnter);
  // Held: the loop reads again at the release period and hands nothing over.
  EXPECT_EQ(Tick(), kReleasePollMs);
  EXPECT_EQ(Tick(), kReleasePollMs);
  EXPECT_EQ(Tick(), kReleasePollMs);
  EXPECT_EQ(Log, (std::vector<std::string>{"bottom open"}));
  Port.Release();
  EXPECT_EQ(Tick(), kPollPeriodMs);
  EXPECT_EQ(Log, (std::vector<std::string>{"bottom open", "bottom press 1"}));
  // A button that is not one of its keys is a tick.
  Port.Hold(btnUp);
  EXPECT_EQ(Tick(), kPollPeriodMs);
  EXPECT_EQ(Log.back(), "bottom tick 3");
}

TEST_F(PanelLoopTest, PushOpensOnTopAndPopRevealsTheScreenBelow) {
  TRecordingScreen& bottom = StartRecording();
  TRecordingScreen& top = PushOn(bottom);
  EXPECT_EQ(Loop->Depth(), 2u);
  EXPECT_EQ(&Loop->Top(), &top);
  Tick();
  top.NextKind = skPop;
  Tick();
  EXPECT_EQ(Loop->Depth(), 1u);
  EXPECT_EQ(Log, (std::vector<std::string>{"bottom open", "bottom tick 0", "top open", "top tick 0",
                                           "top tick 0", "bottom reveal"}));
}

TEST_F(PanelLoopTest, AScreenThatLeavesWithItsButtonDownUsesThatPressUp) {
  TRecordingScreen& bottom = StartRecording();
  bottom.TakenKeys = {btnEscape};
  TRecordingScreen& top = PushOn(bottom);
  top.NextKind = skPop;
  Port.Hold(btnEscape);
  // The screen below is drawn at once, then the held Escape is waited out, not taken.
  EXPECT_EQ(Tick(), kReleasePollMs);
  EXPECT_EQ(Log.back(), "bottom reveal");
  EXPECT_EQ(Tick(), kReleasePollMs);
  Port.Release();
  EXPECT_EQ(Tick(), kPollPeriodMs);
  Tick();
  EXPECT_EQ(std::count(Log.begin(), Log.end(), "bottom press 2"), 0);
  // A press that begins afterwards is a new one.
  Press(btnEscape);
  EXPECT_EQ(Log.back(), "bottom press 2");
}

TEST_F(PanelLoopTest, AStepAfterReleaseWaitsUntilNoButtonIsHeld) {
  TRecordingScreen& bottom = StartRecording();
  TRecordingScreen& top = PushOn(bottom);
  top.NextKind = skPop;
  top.NextAfterRelease = true;
  Port.Hold(btnEscape);
  EXPECT_EQ(Tick(), kReleasePollMs);
  EXPECT_EQ(Tick(), kReleasePollMs);
  EXPECT_EQ(Loop->Depth(), 2u);
  Port.Release();
  EXPECT_EQ(Tick(), kPollPeriodMs);
  EXPECT_EQ(Loop->Depth(), 1u);
  EXPECT_EQ(Log.back(), "bottom reveal");
}

TEST_F(PanelLoopTest, ARebootIsAskedOfTheOwnerAndAFailureToldToTheScreen) {
  TRecordingScreen& bottom = StartRecording();
  bottom.NextKind = skReboot;
  Tick();
  EXPECT_TRUE(Loop->RebootAsked());
  Loop->RebootFailed();
  EXPECT_EQ(Log.back(), "bottom reboot failed");
  Tick();
  EXPECT_FALSE(Loop->RebootAsked());
}

TEST_F(PanelLoopTest, TheBottomScreenCannotGoAndAPushNeedsAScreen) {
  TRecordingScreen& bottom = StartRecording();
  bottom.NextKind = skPop;
  EXPECT_THROW(Tick(), std::logic_error);
  bottom.NextKind = skPush;
  EXPECT_THROW(Tick(), std::logic_error);
}

// The restore's first bytes: four function sets.
int Restores(const std::vector<TLatchedByte>& latched) {
  int restores = 0;
  for (size_t i = 0; i + 3 < latched.size(); ++i) {
    // A restore's four function sets all carry the two rows and the font; the start-up's first
    // three do not.
    bool restore = true;
    for (size_t k = i; k < i + 4; ++k)
      restore = restore && !latched[k].IsData && latched[k].Value == 0x3E;
    if (restore) {
      ++restores;
    }
  }
  return restores;
}

TEST_F(PanelLoopTest, EveryScreenIsRestoredEveryRestorePeriodAndNotWhileAPressIsHeld) {
  StartRecording();
  Port.Latched.clear();
  while (ScriptedNowMs < kRestorePeriodMs - kPollPeriodMs) Tick();
  EXPECT_EQ(Restores(Port.Latched), 0);
  // Held through the moment it falls due: no restore until the loop polls at its pace again.
  TRecordingScreen& screen = static_cast<TRecordingScreen&>(Loop->Top());
  screen.TakenKeys = {btnEnter};
  Port.Hold(btnEnter);
  for (int i = 0; i < 30; ++i) Tick();
  EXPECT_EQ(Restores(Port.Latched), 0);
  Port.Release();
  Tick();
  EXPECT_EQ(Restores(Port.Latched), 1);
  while (ScriptedNowMs < 2 * kRestorePeriodMs + 5 * kPollPeriodMs) Tick();
  EXPECT_EQ(Restores(Port.Latched), 2);
}

TEST_F(PanelLoopTest, TheScrollingScreenIsRestoredWithItsShiftAsItMoves) {
  const std::string row1 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  const std::string row2 = "row two";
  Start(std::make_unique<TScrollingScreen>(Display, row1, row2));
  Ticks(5);
  // Garbage in the cells on show, then the window moves on before the restore.
  Port.Upset(TDisplayController::upScribble);
  ASSERT_NE(Port.Lines()[2], row1);
  Port.Latched.clear();
  while (ScriptedNowMs <= kRestorePeriodMs) Tick();
  EXPECT_EQ(Restores(Port.Latched), 1);
  // Every cell is right again, those the scrolling brings into view later too, and the window
  // is where the scrolling had it.
  const std::vector<std::string> lines = Port.Lines();
  EXPECT_EQ(lines[2], row1);
  EXPECT_EQ(lines[3], row2 + std::string(kRowCells - row2.size(), ' '));
  const int shift = std::stoi(lines[4].substr(lines[4].find("shift=") + 6));
  EXPECT_GT(shift, 0);
  EXPECT_EQ(lines[0], (row1 + row1).substr(static_cast<size_t>(shift), 16));
}

}  // namespace
