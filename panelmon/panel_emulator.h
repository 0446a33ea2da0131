#pragma once

#include <cstdint>
#include <string>

#include "port_io.h"

/// The front panel emulated at the port level, kept in a folder (PANELMON_EMULATOR=DIR):
///   DIR/lcd      the display's state, current after every bus cycle (memory-mapped, fixed layout)
///   DIR/buttons  one word, enter|escape|up|down, or empty: the button held down
///   DIR/trace    when present at start, every port access appended as "MICROS out|in PORT VALUE"
/// It decodes the control register as the display controller's pins see it and latches the data
/// byte when the enable pin falls, so a fault in the driver's bus cycle shows on the display.
/// Out and In are async-signal-safe.
class EmulatedPanel : public PortIo {
 public:
  /// Opens or creates the files in dir; throws std::runtime_error with the reason on failure.
  explicit EmulatedPanel(const std::string& dir);
  ~EmulatedPanel() override;
  EmulatedPanel(const EmulatedPanel&) = delete;
  EmulatedPanel& operator=(const EmulatedPanel&) = delete;

  int RequestAccess(uint16_t base, unsigned count) override;
  void Out(uint8_t value, uint16_t port) override;
  uint8_t In(uint16_t port) override;

 private:
  struct TState;
  TState* State_;
};
