#pragma once

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string_view>

#include "port_io.h"

/// Button codes, decoded from the whole printer status byte.
enum TLCDButton : uint8_t { btnNone = 0, btnEnter = 1, btnEscape = 2, btnUp = 3, btnDown = 4 };

/// A set of button codes, one bit per code.
class TLCDButtonSet {
 public:
  constexpr TLCDButtonSet() = default;
  constexpr TLCDButtonSet(std::initializer_list<TLCDButton> buttons) {
    for (TLCDButton b : buttons) Bits_ |= 1u << b;
  }
  constexpr bool Contains(TLCDButton b) const { return (Bits_ >> b) & 1u; }

 private:
  uint32_t Bits_ = 0;
};

/// Pauses about that many milliseconds (nanosleep; returns early when a signal arrives).
void Delay(uint32_t milliseconds);

/// The sleep Delay asks for: whole seconds and the rest in nanoseconds.
timespec DelayInterval(uint32_t milliseconds);

/// Status byte to button code: 0xE7 Enter, 0xC7 Escape, 0xCF Up, 0xEF Down, anything else none.
TLCDButton DecodeButton(uint8_t status);

/// The HD44780-style two-row display and the four buttons on the first parallel port. All display
/// traffic goes through SendByte, all port traffic through PortOut and PortIn. Drawing operations
/// allocate nothing and are safe to call from the termination handler.
class TLCDDisplay {
 public:
  explicit TLCDDisplay(PortIo& io);
  ~TLCDDisplay() = default;  // sends nothing: the display keeps what it shows
  TLCDDisplay(const TLCDDisplay&) = delete;
  TLCDDisplay& operator=(const TLCDDisplay&) = delete;

  /// BasePort := 0x378 and asks for the three ports from it; 0 when granted, else the errno.
  int OpenPort();
  /// The controller's initialisation sequence (only after OpenPort succeeded).
  void Initialize();

  void Clear();
  void SendByte(bool isData, uint8_t value);
  void PortOut(uint8_t value, int port);
  uint8_t PortIn(int port);
  uint8_t ReadStatus();
  void DisplayOn(bool cursor, bool blink);
  void DisplayOff();
  void WriteText(std::string_view text, bool stopOnKey, TLCDButtonSet stopKeys);
  TLCDButton ReadButton();
  void SetCursor(uint8_t pos);
  void WaitRelease();
  void ShiftLeft();

  int BasePort = 0x378;
  bool DisplayIsOn = false;

 private:
  PortIo& Io_;
};
