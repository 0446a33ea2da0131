#pragma once

#include <cstdint>

/// The display's end of the parallel port's data and control registers: it sees pins, not
/// register bits. The port inverts bits 1 and 3 on the way out, so the enable pin is NOT bit 1 and
/// the register-select pin NOT bit 3 (high selects the character register). The controller takes
/// register select as enable rises and the data bus as enable falls. Shared by the emulator and by
/// the tool that decodes QEMU's trace of the port, so both take a byte exactly alike. Pure and
/// async-signal-safe.
class TPanelBus {
 public:
  /// One byte the controller takes from the bus.
  struct TLatched {
    bool IsData = false;
    uint8_t Value = 0;
  };

  void WriteData(uint8_t value) { Data_ = value; }
  /// Takes a write of the control register; true, with the byte in latched, when enable fell.
  bool WriteControl(uint8_t control, TLatched& latched);

  uint8_t Data() const { return Data_; }
  uint8_t Control() const { return Control_; }

 private:
  static constexpr uint8_t kEnableBit = 0x02;
  static constexpr uint8_t kSelectBit = 0x08;

  uint8_t Data_ = 0;
  // As the driver leaves it at rest: enable pin low, register select for a command.
  uint8_t Control_ = kEnableBit | kSelectBit;
  bool CharacterAtRise_ = false;
};
