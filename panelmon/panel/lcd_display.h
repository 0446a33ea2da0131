#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string_view>

#include "panel/button_codes.h"
#include "panel/port_io.h"

/// The I/O address of the first parallel port's data register, where the panel is wired.
inline constexpr int kPanelBasePort = 0x378;

/// Display addresses of the rows' first cells: row 2 starts at 40, not at the common 0x40.
inline constexpr uint8_t kRow1Address = 0;
inline constexpr uint8_t kRow2Address = 40;

/// The cells of a row, and those of them that show at a time.
inline constexpr size_t kRowCells = 40;
inline constexpr size_t kVisibleCells = 16;

/// Between reads of the buttons while a press is held and its release awaited (WaitRelease).
inline constexpr uint32_t kReleasePollMs = 10;

/// How often a waiting panel is restored (RestoreIfDue): a controller upset in the field (another
/// interface width, display off, window shifted, garbage in the cells) is put right within this.
inline constexpr int64_t kRestorePeriodMs = 30'000;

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

/// Milliseconds of the monotonic clock.
int64_t MonotonicMillis();

/// The HD44780-style two-row display and the four buttons on the first parallel port. All display
/// traffic goes through SendByte, all port traffic through PortOut and PortIn. Drawing operations
/// allocate nothing and are safe to call from the termination handler. The driver keeps what it
/// sent the controller (cells, address, shift, display control), so that it can restore a panel
/// whose controller lost its state.
class TLCDDisplay {
 public:
  using TClock = int64_t (*)();

  /// The clock (milliseconds) times the restores; tests pass their own.
  explicit TLCDDisplay(PortIo& io, TClock clock = MonotonicMillis);
  ~TLCDDisplay() = default;  // sends nothing: the display keeps what it shows
  TLCDDisplay(const TLCDDisplay&) = delete;
  TLCDDisplay& operator=(const TLCDDisplay&) = delete;

  /// BasePort := 0x378 and asks for the three ports from it; 0 when granted, else the errno.
  int OpenPort();
  /// The controller's initialisation sequence (only after OpenPort succeeded).
  void Initialize();

  void Clear();
  void SendByte(bool isData, uint8_t value);
  /// SendByte of a command byte.
  void SendCommand(uint8_t command) { SendByte(false, command); }
  /// SendByte of a character byte.
  void SendCharacter(uint8_t character) { SendByte(true, character); }
  void PortOut(uint8_t value, int port);
  uint8_t PortIn(int port);
  uint8_t ReadStatus();
  void DisplayOn(bool cursor, bool blink);
  void DisplayOff();
  void WriteText(std::string_view text, bool stopOnKey, TLCDButtonSet stopKeys);
  /// WriteText that never stops half-way, whatever button is held.
  void WriteWholeText(std::string_view text) { WriteText(text, false, kUnusedStopKeys); }
  /// WriteText that stops after the character at which a button of keys is seen held.
  void WriteTextUntil(std::string_view text, TLCDButtonSet keys) { WriteText(text, true, keys); }
  TLCDButton ReadButton();
  void SetCursor(uint8_t pos);
  void WaitRelease();
  void ShiftLeft();

  /// Repeats the controller's initialisation without the clear (interface width by the 8-bit
  /// re-synchronisation that works from the 4-bit interface too, display control as last sent,
  /// entry mode, the window back where the driver left it) and rewrites the cells on show and the
  /// address from what the driver sent: on a healthy panel every cell gets what it holds.
  void Restore();
  /// The last drawing, for the termination handler, which may cut into any other and never
  /// returns into it: ends a bus cycle left open (the controller takes its byte then), waits out
  /// the slowest command the controller may still be executing, clears the display, switches it
  /// on without a cursor and writes text from the first cell of row 1.
  void ShowLast(std::string_view text);

  /// Restore when kRestorePeriodMs have passed since Initialize or the last restore; true when
  /// it ran.
  bool RestoreIfDue();

  int BasePort = kPanelBasePort;
  bool DisplayIsOn = false;

 private:
  // What a write that never stops passes, by convention: the set is not looked at then.
  static constexpr TLCDButtonSet kUnusedStopKeys{btnEscape};
  static constexpr size_t kCells = 2 * kRowCells;

  // What a byte sent does to the controller, as far as the driver's own commands go.
  void Record(bool isData, uint8_t value);

  PortIo& Io_;
  TClock Clock_;
  std::array<uint8_t, kCells> Cells_{};
  size_t Address_ = 0;
  size_t Shift_ = 0;
  uint8_t DisplayControl_ = 0x08;
  int64_t LastRestoreMs_ = 0;
};
