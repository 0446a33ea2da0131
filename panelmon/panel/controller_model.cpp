#include "panel/controller_model.h"

namespace {

constexpr int64_t kCharacterMicros = 41;
constexpr int64_t kCommandMicros = 37;
constexpr int64_t kHomeMicros = 1520;
// After power-on the controller wakes up on function sets: the first needs 4.1 ms, the second
// 100 us, before it takes anything else.
constexpr int64_t kWakeUpMicros[] = {4100, 100};
constexpr int kWakeUpSteps = 2;

// The instruction set as the controller decodes it, written out here on its own, apart from the
// driver's table: the model checks the driver, so it must not share the driver's mistakes. An
// instruction is named by its highest set bit; the bits below it are its arguments.
constexpr uint8_t kSetDisplayAddress = 0x80;
constexpr uint8_t kDisplayAddressBits = 0x7F;
constexpr uint8_t kSetGeneratorAddress = 0x40;
constexpr uint8_t kFunctionSet = 0x20;
constexpr uint8_t kFunctionSetMask = 0xE0;
constexpr uint8_t kEightBitInterface = 0x10;
constexpr uint8_t kShift = 0x10;
constexpr uint8_t kShiftDisplay = 0x08;  // else the cursor
constexpr uint8_t kShiftRight = 0x04;    // else left
constexpr uint8_t kDisplayControl = 0x08;
constexpr uint8_t kDisplayBit = 0x04;
constexpr uint8_t kCursorBit = 0x02;
constexpr uint8_t kBlinkBit = 0x01;
constexpr uint8_t kEntryMode = 0x04;
constexpr uint8_t kIncrementBit = 0x02;
constexpr uint8_t kShiftOnWriteBit = 0x01;
constexpr uint8_t kReturnHome = 0x02;
constexpr uint8_t kReturnHomeMask = 0xFE;  // its lowest bit is not looked at
constexpr uint8_t kClearDisplay = 0x01;

size_t Append(std::array<char, TDisplayController::kRenderCapacity>& out, size_t at,
              const char* text) {
  while (*text != '\0' && at < out.size()) out[at++] = *text++;
  return at;
}

size_t AppendNumber(std::array<char, TDisplayController::kRenderCapacity>& out, size_t at,
                    int value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0 && at < out.size()) out[at++] = digits[--n];
  return at;
}

// What an upset shifts the window by, and what it leaves in the cells on show: a pattern that no
// screen of the panel shows.
constexpr int kUpsetShift = 7;
constexpr uint8_t kScribble[] = {'#', 0xFF, '%', 0x00, '&', 0xA5};
constexpr int kScribbledAddressStep = 23;

char Shown(uint8_t cell) { return cell >= 0x20 && cell <= 0x7E ? static_cast<char>(cell) : '?'; }

}  // namespace

bool TDisplayController::Latch(bool isData, uint8_t value, int64_t nowMicros) {
  if (nowMicros < BusyUntil_) return false;
  if (FourBit_) {
    // Only D7-D4 are wired in this interface; the first transfer of a byte only stores its half.
    const uint8_t nibble = static_cast<uint8_t>(value >> 4);
    if (!HalfByte_) {
      HighNibble_ = nibble;
      HalfByte_ = true;
      return true;
    }
    HalfByte_ = false;
    value = static_cast<uint8_t>(HighNibble_ << 4 | nibble);
  }
  int64_t busy = isData ? kCharacterMicros : kCommandMicros;
  bool functionSet = !isData && (value & kFunctionSetMask) == kFunctionSet;
  if (functionSet && WakeUps_ < kWakeUpSteps) {
    busy = kWakeUpMicros[WakeUps_++];
  } else {
    WakeUps_ = kWakeUpSteps;
    if (!isData && (value & kReturnHomeMask) == kReturnHome) busy = kHomeMicros;
    if (!isData && value == kClearDisplay) busy = kHomeMicros;
  }
  if (isData) {
    WriteCharacter(value);
  } else {
    Command(value);
  }
  BusyUntil_ = nowMicros + busy;
  return true;
}

void TDisplayController::Command(uint8_t value) {
  if (value & kSetDisplayAddress) {
    Address_ = (value & kDisplayAddressBits) % kCells;
    ToCharacterGenerator_ = false;
  } else if (value & kSetGeneratorAddress) {
    // Character generator RAM: the panel's texts use none, so its contents are not kept.
    ToCharacterGenerator_ = true;
  } else if (value & kFunctionSet) {
    // Rows and font are fixed by the panel's wiring; the interface width is not.
    FourBit_ = (value & kEightBitInterface) == 0;
    HalfByte_ = false;
  } else if (value & kShift) {
    bool right = (value & kShiftRight) != 0;
    if (value & kShiftDisplay) {
      MoveShift(!right);
    } else {
      MoveAddress(right);
    }
  } else if (value & kDisplayControl) {
    Display_ = (value & kDisplayBit) != 0;
    Cursor_ = (value & kCursorBit) != 0;
    Blink_ = (value & kBlinkBit) != 0;
  } else if (value & kEntryMode) {
    Increment_ = (value & kIncrementBit) != 0;
    ShiftOnWrite_ = (value & kShiftOnWriteBit) != 0;
  } else if (value & kReturnHome) {
    Address_ = 0;
    Shift_ = 0;
    ToCharacterGenerator_ = false;
  } else if (value & kClearDisplay) {
    Cells_.fill(' ');
    Address_ = 0;
    Shift_ = 0;
    Increment_ = true;
    ToCharacterGenerator_ = false;
  }
}

void TDisplayController::WriteCharacter(uint8_t value) {
  if (ToCharacterGenerator_) return;
  Cells_[static_cast<size_t>(Address_)] = value;
  MoveAddress(Increment_);
  if (ShiftOnWrite_) MoveShift(Increment_);
}

void TDisplayController::MoveAddress(bool increment) {
  Address_ = (Address_ + (increment ? 1 : kCells - 1)) % kCells;
}

// The window moving right over the cells is what the controller calls a shift of the display to
// the left: the text seems to move left.
void TDisplayController::MoveShift(bool windowRight) {
  Shift_ = (Shift_ + (windowRight ? 1 : kRowCells - 1)) % kRowCells;
}

size_t TDisplayController::Render(std::array<char, kRenderCapacity>& out) const {
  size_t at = 0;
  for (int row = 0; row < 2; ++row) {
    for (int i = 0; i < kVisibleCells; ++i) {
      out[at++] = Shown(Cells_[static_cast<size_t>(row * kRowCells + (Shift_ + i) % kRowCells)]);
    }
    out[at++] = '\n';
  }
  for (int row = 0; row < 2; ++row) {
    for (int i = 0; i < kRowCells; ++i)
      out[at++] = Shown(Cells_[static_cast<size_t>(row * kRowCells + i)]);
    out[at++] = '\n';
  }
  at = Append(out, at, "address=");
  at = AppendNumber(out, at, Address_);
  at = Append(out, at, " shift=");
  at = AppendNumber(out, at, Shift_);
  at = Append(out, at, Display_ ? " display=on" : " display=off");
  at = Append(out, at, Cursor_ ? " cursor=on" : " cursor=off");
  at = Append(out, at, Blink_ ? " blink=on\n" : " blink=off\n");
  return at;
}

void TDisplayController::Upset(TUpset upset) {
  switch (upset) {
    case upFourBit:
      FourBit_ = true;
      HalfByte_ = false;
      break;
    case upDisplayOff:
      Display_ = false;
      break;
    case upShift:
      Shift_ = (Shift_ + kUpsetShift) % kRowCells;
      break;
    case upScribble:
      for (int row = 0; row < 2; ++row) {
        for (int i = 0; i < kVisibleCells; ++i) {
          const size_t cell = static_cast<size_t>(row * kRowCells + (Shift_ + i) % kRowCells);
          Cells_[cell] = kScribble[static_cast<size_t>(row * kVisibleCells + i) % sizeof kScribble];
        }
      }
      Address_ = (Address_ + kScribbledAddressStep) % kCells;
      break;
  }
}
