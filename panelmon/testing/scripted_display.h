#pragma once

// The display of the menu and screen unit tests: the driver over a port that decodes the bus into
// the controller model in memory (no files), buttons held as the test says, a clock the test moves
// on by the pauses the loop asks for. Ticks and presses go through the real TPanelLoop.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "menu/panel_loop.h"
#include "menu/screen.h"
#include "panel/button_codes.h"
#include "panel/controller_model.h"
#include "panel/lcd_display.h"
#include "panel/panel_bus.h"
#include "panel/port_io.h"

/// The scripted clock, in milliseconds: the display's restores and the tests' figures read it.
inline int64_t ScriptedNowMs = 0;
inline int64_t ScriptedClock() { return ScriptedNowMs; }

/// One byte the controller took, stamped with the scripted clock.
struct TLatchedByte {
  int64_t AtMs;
  bool IsData;
  uint8_t Value;
};

/// A panel in memory: every bus cycle goes to a controller model, whose time moves on far enough
/// between writes for each byte to have executed, so a byte is lost only if the bus cycle is wrong.
class TScriptedPort : public PortIo {
 public:
  int RequestAccess(uint16_t /*base*/, unsigned /*count*/) override { return 0; }
  void Out(uint8_t value, uint16_t port) override {
    Micros_ += 2000;
    if (port == kPanelBasePort) Bus_.WriteData(value);
    TPanelBus::TLatched latched;
    if (port != kPanelBasePort + 2 || !Bus_.WriteControl(value, latched)) return;
    if (Model_.Latch(latched.IsData, latched.Value, Micros_)) {
      Latched.push_back({ScriptedNowMs, latched.IsData, latched.Value});
    }
  }
  uint8_t In(uint16_t port) override {
    if (port != kPanelBasePort + 1) return kIdleStatus;
    ++StatusReads;
    if (!Reads_.empty()) {
      const uint8_t status = Reads_.front();
      Reads_.pop_front();
      return status;
    }
    return Status_;
  }

  /// What the next status reads give, one by one, before the held button again.
  void ScriptReads(std::initializer_list<TLCDButton> buttons) {
    for (TLCDButton button : buttons) Reads_.push_back(StatusOf(button));
  }

  void Hold(TLCDButton button) { Status_ = StatusOf(button); }
  void Release() { Status_ = kIdleStatus; }
  /// What the field does to the controller, at once.
  void Upset(TDisplayController::TUpset upset) { Model_.Upset(upset); }

  /// The controller's state as the emulator's lcd file gives it, as one line per line.
  std::vector<std::string> Lines() const {
    std::array<char, TDisplayController::kRenderCapacity> text;
    std::stringstream in(std::string(text.data(), Model_.Render(text)));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  /// The visible rows and the state line: "row1|row2|address=..."
  std::string Shown() const {
    const std::vector<std::string> lines = Lines();
    return lines[0] + "|" + lines[1] + "|" + lines[4];
  }

  std::vector<TLatchedByte> Latched;
  int StatusReads = 0;

 private:
  TPanelBus Bus_;
  TDisplayController Model_;
  static uint8_t StatusOf(TLCDButton button) {
    for (const TButtonStatus& entry : kButtonStatuses) {
      if (entry.Button == button) return entry.Status;
    }
    return kIdleStatus;
  }

  int64_t Micros_ = 0;
  uint8_t Status_ = kIdleStatus;
  std::deque<uint8_t> Reads_;
};

/// The lcd state line with the blinking cursor on row 1 and on row 2.
inline constexpr const char* kCursorRow1 = "address=0 shift=0 display=on cursor=on blink=on";
inline constexpr const char* kCursorRow2 = "address=40 shift=0 display=on cursor=on blink=on";

/// An initialised display on the scripted port and the loop that a test starts on it.
class ScriptedDisplayTest : public testing::Test {
 protected:
  void SetUp() override {
    ScriptedNowMs = 0;
    ASSERT_EQ(Display.OpenPort(), 0);
    Display.Initialize();
  }

  /// The loop with bottom as its bottom screen, opened.
  void Start(std::unique_ptr<TScreen> bottom) {
    Loop = std::make_unique<TPanelLoop>(Display, std::move(bottom));
  }
  /// One tick of the loop, then the clock moved on by the pause it asked for.
  uint32_t Tick() {
    const uint32_t pause = Loop->Tick();
    ScriptedNowMs += pause;
    return pause;
  }
  void Ticks(int count) {
    for (int i = 0; i < count; ++i) Tick();
  }
  /// button held for one tick, then released for one.
  void Press(TLCDButton button) {
    Port.Hold(button);
    Tick();
    Port.Release();
    Tick();
  }
  std::string Shown() const { return Port.Shown(); }
  /// The scripted times at which row 2 was addressed (a status screen's value row begins so).
  std::vector<int64_t> Row2WritesMs() const {
    std::vector<int64_t> times;
    for (const TLatchedByte& byte : Port.Latched) {
      if (!byte.IsData && byte.Value == (0x80 | kRow2Address)) times.push_back(byte.AtMs);
    }
    return times;
  }

  TScriptedPort Port;
  TLCDDisplay Display{Port, ScriptedClock};
  std::unique_ptr<TPanelLoop> Loop;
};
