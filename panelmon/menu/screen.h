#pragma once

#include <cstdint>
#include <memory>

#include "panel/lcd_display.h"

/// The pace of the panel: the daemon's loop reads the buttons once a poll period.
inline constexpr uint32_t kPollPeriodMs = 100;
// While a press is held down and its release is awaited, the loop reads at the driver's
// kReleasePollMs.

class TScreen;

/// What a screen asks of the loop after a press or a tick.
enum TStepKind {
  skStay,    // nothing more
  skPush,    // the screen in Pushed goes on top and opens
  skPop,     // this screen goes; the one below it is drawn again
  skReboot,  // the appliance is to reboot (the loop's owner starts it)
};

struct TStep {
  TStepKind Kind = skStay;
  std::unique_ptr<TScreen> Pushed;
  /// The step waits until no button is held any more (one press, one step).
  bool AfterRelease = false;

  static TStep Stay() { return {}; }
  static TStep Push(std::unique_ptr<TScreen> screen) { return {skPush, std::move(screen)}; }
  static TStep Pop() { return {skPop, nullptr}; }
  static TStep PopAfterRelease() { return {skPop, nullptr, true}; }
  static TStep Reboot() { return {skReboot, nullptr}; }
};

/// One screen or menu of the panel: a state object that draws on the display it was given and
/// answers the presses and ticks the loop hands it (TPanelLoop) with what happens next. It holds
/// no loop and never waits: the loop is the one place that does.
class TScreen {
 public:
  explicit TScreen(TLCDDisplay& display) : Display_(display) {}
  virtual ~TScreen() = default;
  TScreen(const TScreen&) = delete;
  TScreen& operator=(const TScreen&) = delete;

  /// Draws the screen when it comes on top.
  virtual void Open() = 0;
  /// Draws it again when the screen above it has gone; by default as it opened.
  virtual void Reveal() { Open(); }
  /// The buttons it takes as presses: one seen held is waited out, then handed to Press.
  [[gnu::hot]] virtual TLCDButtonSet Keys() const { return {}; }
  /// A press of one of Keys, released.
  virtual TStep Press(TLCDButton /*button*/) { return TStep::Stay(); }
  /// One poll period has passed; held is what the buttons showed at its read (never one of
  /// Keys), btnNone for no button.
  [[gnu::hot]] virtual TStep Tick(TLCDButton /*held*/) { return TStep::Stay(); }
  /// The loop has just restored the panel (TLCDDisplay::Restore: the controller's state and the
  /// cells on show). A screen that brings other cells into view writes those again.
  virtual void Restored() {}
  /// The reboot this screen asked for did not start.
  virtual TStep RebootFailed() { return TStep::Stay(); }

 protected:
  TLCDDisplay& Display() const { return Display_; }

 private:
  TLCDDisplay& Display_;
};
