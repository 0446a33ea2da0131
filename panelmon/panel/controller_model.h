#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

/// The front panel's display controller (HD44780 command set) as the emulator models it: 2 rows of
/// 40 cells in one linear address space of 80 cells, row 2 from address 40; the address counter
/// wraps 79 -> 0 and a set-address command beyond 79 is taken modulo 80. Each row shows 16 cells
/// from the shift on, cell (shift + i) mod 40. The controller needs time to execute what it took:
/// a byte latched before the previous one has executed is lost, as on the real part (41 us for a
/// character, 37 us for most commands, 1.52 ms for clear and return home, and the wake-up waits of
/// the first two function sets after power-on: 4.1 ms and 100 us). A function set chooses the
/// interface width: in the 4-bit interface the controller reads only D7-D4 and takes a byte as two
/// transfers, high nibble first, executing it with the second. Pure: time comes in as a value.
class TDisplayController {
 public:
  /// What the field does to a controller on a parallel cable (a static discharge, a loose
  /// connector, a brown-out): it falls into the 4-bit interface, switches the display off, shifts
  /// the window or gets garbage in the cells on show (and its address counter moved).
  enum TUpset { upFourBit, upDisplayOff, upShift, upScribble };

  static constexpr int kRowCells = 40;
  static constexpr int kCells = 2 * kRowCells;
  static constexpr int kVisibleCells = 16;
  /// Room for the longest rendering.
  static constexpr size_t kRenderCapacity = 256;

  /// Takes a byte latched at nowMicros (character when isData, else command); false when the
  /// controller was still busy and the byte was lost.
  bool Latch(bool isData, uint8_t value, int64_t nowMicros);

  /// The panel file's text: the 16 visible cells of each row, the 40 cells of each row, then
  /// "address=N shift=N display=on|off cursor=on|off blink=on|off"; each line ends with a line
  /// feed. Cells outside printable ASCII show as '?'. Returns the length.
  size_t Render(std::array<char, kRenderCapacity>& out) const;

  /// Applies an upset at once, whatever the controller was doing.
  void Upset(TUpset upset);

 private:
  void Command(uint8_t value);
  void WriteCharacter(uint8_t value);
  void MoveAddress(bool increment);
  void MoveShift(bool windowRight);

  std::array<uint8_t, kCells> Cells_ = [] {
    std::array<uint8_t, kCells> blank{};
    blank.fill(' ');
    return blank;
  }();
  int Address_ = 0;
  int Shift_ = 0;
  bool Display_ = false;
  bool Cursor_ = false;
  bool Blink_ = false;
  bool Increment_ = true;
  bool ShiftOnWrite_ = false;
  bool ToCharacterGenerator_ = false;
  bool FourBit_ = false;
  // In the 4-bit interface: the high nibble has come and the low one is awaited.
  bool HalfByte_ = false;
  uint8_t HighNibble_ = 0;
  int WakeUps_ = 0;
  int64_t BusyUntil_ = INT64_MIN;
};
