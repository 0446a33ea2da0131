#include "menu/panel_loop.h"

#include <stdexcept>
#include <utility>

TPanelLoop::TPanelLoop(TLCDDisplay& display, std::unique_ptr<TScreen> bottom) : Display_(display) {
  Stack_.push_back(std::move(bottom));
  Top().Open();
}

[[gnu::hot]] uint32_t TPanelLoop::Tick() {
  RebootAsked_ = false;
  const TLCDButton code = Display_.ReadButton();
  if (Releasing_) {
    if (code != btnNone) return kReleasePollMs;
    Releasing_ = false;
    const TLCDButton press = std::exchange(PendingPress_, btnNone);
    Apply(press != btnNone ? Top().Press(press) : std::exchange(Deferred_, TStep()), btnNone);
  } else if (Top().Keys().Contains(code)) {
    // One press, one step: the screen gets it once it is released, so that it cannot also act
    // on whatever comes next.
    Releasing_ = true;
    PendingPress_ = code;
  } else {
    Apply(Top().Tick(code), code);
  }
  if (Releasing_) return kReleasePollMs;
  if (Display_.RestoreIfDue()) Top().Restored();
  return kPollPeriodMs;
}

void TPanelLoop::RebootFailed() { Apply(Top().RebootFailed(), btnNone); }

[[gnu::hot]] void TPanelLoop::Apply(TStep step, TLCDButton held) {
  if (step.AfterRelease && held != btnNone) {
    step.AfterRelease = false;
    Deferred_ = std::move(step);
    Releasing_ = true;
    return;
  }
  switch (step.Kind) {
    case skStay:
      break;
    case skPush:
      if (step.Pushed == nullptr) throw std::logic_error("a screen pushed nothing");
      Stack_.push_back(std::move(step.Pushed));
      Top().Open();
      break;
    case skPop:
      if (Stack_.size() == 1) throw std::logic_error("the bottom screen cannot go");
      Stack_.pop_back();
      Top().Reveal();
      // A screen that left while its button was still down has used that press up: the screen
      // below waits it out rather than take it as a press of its own.
      if (held != btnNone) Releasing_ = true;
      break;
    case skReboot:
      RebootAsked_ = true;
      break;
  }
}
