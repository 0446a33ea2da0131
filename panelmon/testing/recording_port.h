#pragma once

// A writer of the emulated panel for the tests of its readers: it drives an EmulatedPanel through
// every kind of change, as fast as asked, and keeps every state the controller went through.

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "panel/controller_model.h"
#include "panel/panel_bus.h"
#include "panel/panel_emulator.h"

/// The writer's own time, moved on before every access: the emulator (given RecordingClock) and
/// the model beside it see the same clock.
inline int64_t RecordingNow = 0;
inline int64_t RecordingClock() { return RecordingNow; }

/// Passes every access on to the emulator and feeds the same pins to a controller model of its
/// own, keeping every state that model goes through: the states the emulator's controller had.
class TRecordingPort {
 public:
  /// pauseNanos: the pause inside each bus cycle (the driver's is 80 us).
  TRecordingPort(EmulatedPanel& panel, long pauseNanos) : Panel_(panel), PauseNanos_(pauseNanos) {
    std::array<char, TDisplayController::kRenderCapacity> text;
    States.emplace_back(text.data(), Model_.Render(text));
  }

  /// One bus cycle as the driver makes it.
  void Cycle(bool isData, uint8_t value) {
    uint8_t control = isData ? 0x02 : 0x0A;
    Out(control, 0x37A);
    Out(value, 0x378);
    Out(static_cast<uint8_t>(control & ~0x02), 0x37A);
    const timespec pause{0, PauseNanos_};
    nanosleep(&pause, nullptr);
    Out(control, 0x37A);
  }

  /// steps changes drawn from a fixed seed: cells, addresses of one and two digits, shifts both
  /// ways, the display, cursor and blink switched (the last line of the file changes its length).
  void Scramble(int steps) {
    for (int step = 0; step < steps; ++step) {
      switch (Next(6)) {
        case 0:
          Cycle(false, static_cast<uint8_t>(0x80 | Next(80)));
          break;
        case 1:
          Cycle(false, Next(2) != 0 ? 0x18 : 0x1C);
          break;
        case 2:
          Cycle(false, static_cast<uint8_t>(0x08 | Next(8)));
          break;
        default:
          for (uint32_t n = Next(8) + 1; n > 0; --n) {
            Cycle(true, static_cast<uint8_t>('A' + Next(26)));
          }
      }
    }
  }

  std::vector<std::string> States;

 private:
  uint32_t Next(uint32_t below) {
    Random_ = Random_ * 1103515245u + 12345u;
    return (Random_ >> 16) % below;
  }

  void Out(uint8_t value, uint16_t port) {
    RecordingNow += 100;
    Panel_.Out(value, port);
    TPanelBus::TLatched latched;
    if (port == 0x378) Bus_.WriteData(value);
    if (port != 0x37A || !Bus_.WriteControl(value, latched)) return;
    if (!Model_.Latch(latched.IsData, latched.Value, RecordingNow)) return;
    std::array<char, TDisplayController::kRenderCapacity> text;
    std::string state(text.data(), Model_.Render(text));
    if (state != States.back()) States.push_back(std::move(state));
  }

  EmulatedPanel& Panel_;
  long PauseNanos_;
  TPanelBus Bus_;
  TDisplayController Model_;
  uint32_t Random_ = 12345;
};
