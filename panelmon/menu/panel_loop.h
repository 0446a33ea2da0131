#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "menu/screen.h"
#include "panel/lcd_display.h"

/// The panel's one loop, one tick at a time: the daemon calls Tick and sleeps what it returns;
/// tests call it on a scripted display and move their clock on instead. A tick reads the buttons
/// once and hands the screen on top of the stack either a press (a button of its Keys, handed
/// over once released) or the tick itself; then it restores the panel when that is due, whatever
/// screen is on show. What a waiting tick runs, from the wake-up to the next sleep, is
/// marked [[gnu::hot]]: the compiler keeps it together, so that a wake-up of a panel that sleeps
/// most of its life touches a page or two of the program rather than one for each unit it passes.
class TPanelLoop {
 public:
  /// Opens bottom, the screen that never goes (the splash).
  TPanelLoop(TLCDDisplay& display, std::unique_ptr<TScreen> bottom);

  /// One tick; returns the milliseconds until the next one: the poll period, or the release
  /// period while a held press is waited out.
  uint32_t Tick();

  /// A screen asked for the reboot at the last tick; the caller starts it, and when it does not
  /// start, says so with RebootFailed.
  bool RebootAsked() const { return RebootAsked_; }
  void RebootFailed();

  /// The screens open, the bottom one included.
  size_t Depth() const { return Stack_.size(); }
  TScreen& Top() const { return *Stack_.back(); }

 private:
  // Does what a screen asked; held is the button down as it asked (btnNone when released).
  void Apply(TStep step, TLCDButton held);

  TLCDDisplay& Display_;
  std::vector<std::unique_ptr<TScreen>> Stack_;
  // While a held button is waited out: the press to hand over then (btnNone for none), or the
  // step to do then.
  bool Releasing_ = false;
  TLCDButton PendingPress_ = btnNone;
  TStep Deferred_;
  bool RebootAsked_ = false;
};
