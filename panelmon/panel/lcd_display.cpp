#include "panel/lcd_display.h"

#include <ctime>

namespace {

// The registers after the data register: the printer status (the buttons) and the control lines.
constexpr int kStatusOffset = 1;
constexpr int kControlOffset = 2;
constexpr unsigned kPortCount = 3;

// Control register bits as the driver writes them; the port inverts strobe, auto-feed and
// select-in on their way to the connector.
constexpr uint8_t kEnableAtRest = 0x02;  // auto-feed: the display's enable line
constexpr uint8_t kCommand = 0x08;       // select-in: the display's register select
constexpr uint8_t kCharacter = 0x00;

// The controller needs the enable pulse only 450 ns wide, but no pause follows it: the 80 us also
// cover the 37 us (command) or 41 us (character) the controller takes to execute the byte.
constexpr long kEnablePulseNanos = 80'000;
// The controller's wake-up needs more than 100 us after the second function set.
constexpr long kSecondWakeUpNanos = 100'000;

// Fixed pauses in milliseconds, none shorter than the controller's execution time that it waits
// out (the busy flag is never read): the first wake-up function set needs more than 4.1 ms; a
// function set, display on/off, shift or set-address command 37 us, and 1 ms is the shortest
// pause Delay makes; clear 1.52 ms, given 10 ms for a wide margin; switching the display on
// 37 us, and it gets the same margin as clear, since a menu's draw ends with it.
constexpr uint32_t kFirstWakeUpMs = 5;
constexpr uint32_t kCommandMs = 1;
constexpr uint32_t kClearMs = 10;
constexpr uint32_t kDisplayOnMs = 10;
// After the last character of a text, before the next command.
constexpr uint32_t kAfterTextMs = 1;

// The controller's commands (HD44780 instruction set) as the driver sends them.
constexpr uint8_t kFunctionSetWakeUp = 0x30;
constexpr uint8_t kFunctionSetTwoRows = 0x3E;
constexpr uint8_t kClear = 0x01;
constexpr uint8_t kDisplayOff = 0x08;
constexpr uint8_t kDisplayOn = 0x0C;
constexpr uint8_t kCursorOn = 0x02;
constexpr uint8_t kBlinkOn = 0x01;
constexpr uint8_t kShiftLeft = 0x18;
constexpr uint8_t kReturnHome = 0x02;
constexpr uint8_t kEntryIncrement = 0x06;  // address up after each character, window still
constexpr uint8_t kDisplayControlMask = 0xF8;
constexpr uint8_t kSetAddress = 0x80;
constexpr uint8_t kAddressMask = 0x7F;

// Return home takes 1.52 ms, as long as clear: the slowest commands once the controller is awake.
constexpr uint32_t kReturnHomeMs = 2;
constexpr uint32_t kSlowestCommandMs = kReturnHomeMs;

// One sleep, however it ends: a signal cuts it short, and the remainder is deliberately dropped so
// that the termination handler gets the panel at once.
[[gnu::hot]] void Sleep(const timespec& interval) { nanosleep(&interval, nullptr); }

void SleepNanos(long nanos) { Sleep(timespec{0, nanos}); }

[[gnu::hot]] int64_t NowNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

[[gnu::hot]] timespec DelayInterval(uint32_t milliseconds) {
  // Seconds apart: on i386 a long holds only 2.1 s of nanoseconds.
  return timespec{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1'000'000L};
}

[[gnu::hot]] void Delay(uint32_t milliseconds) { Sleep(DelayInterval(milliseconds)); }

[[gnu::hot]] TLCDButton DecodeButton(uint8_t status) { return ButtonOfStatus(status); }

[[gnu::hot]] int64_t MonotonicMillis() { return NowNanos() / 1'000'000; }

TLCDDisplay::TLCDDisplay(PortIo& io, TClock clock) : Io_(io), Clock_(clock) { Cells_.fill(' '); }

int TLCDDisplay::OpenPort() {
  BasePort = kPanelBasePort;
  return Io_.RequestAccess(static_cast<uint16_t>(BasePort), kPortCount);
}

void TLCDDisplay::Initialize() {
  SendCommand(kFunctionSetWakeUp);
  Delay(kFirstWakeUpMs);
  SendCommand(kFunctionSetWakeUp);
  SleepNanos(kSecondWakeUpNanos);
  SendCommand(kFunctionSetWakeUp);
  Delay(kCommandMs);
  SendCommand(kFunctionSetTwoRows);
  Delay(kCommandMs);
  DisplayOff();
  Clear();
  Delay(kCommandMs);
  SendCommand(kDisplayOn);
  Delay(kCommandMs);
  DisplayOn(false, false);
  LastRestoreMs_ = Clock_();
}

void TLCDDisplay::Restore() {
  // Some forty bytes, each pulse slept through like any other's: waiting them out on the
  // processor instead saves forty wake-ups a period but costs 3.5 ms of it, where the forty
  // wake-ups cost a fifth of that.
  const size_t address = Address_;
  const size_t shift = Shift_;
  // Three 8-bit function sets bring the controller back to the 8-bit interface whatever half of
  // a 4-bit byte it awaited; the first may complete a stray byte, as slow as return home. The
  // controller executes each in full, rows and font too, and the bits the wake-up leaves open
  // (0x30) would show one row for the milliseconds until the next: every function set of a
  // restore selects the two rows and the font of the initialisation, so that a healthy panel
  // never changes. (From the 4-bit interface two of them make one byte, 0x33: one row for some
  // 100 us, on a panel that shows garbage anyway.)
  SendCommand(kFunctionSetTwoRows);
  Delay(kFirstWakeUpMs);
  SendCommand(kFunctionSetTwoRows);
  SleepNanos(kSecondWakeUpNanos);
  SendCommand(kFunctionSetTwoRows);
  SendCommand(kFunctionSetTwoRows);
  SendCommand(DisplayControl_);
  SendCommand(kEntryIncrement);
  SendCommand(kReturnHome);
  Delay(kReturnHomeMs);
  for (size_t i = 0; i < shift; ++i) SendCommand(kShiftLeft);
  for (size_t row = 0; row < 2; ++row) {
    for (size_t i = 0; i < kVisibleCells; ++i) {
      const size_t column = (shift + i) % kRowCells;
      const size_t cell = row * kRowCells + column;
      if (i == 0 || column == 0) SendCommand(static_cast<uint8_t>(kSetAddress | cell));
      SendCharacter(Cells_[cell]);
    }
  }
  SendCommand(static_cast<uint8_t>(kSetAddress | address));
  LastRestoreMs_ = Clock_();
}

void TLCDDisplay::ShowLast(std::string_view text) {
  // The code cut into may have been inside a pulse: dropping the enable line ends it, and the
  // controller executes that byte from now on, whatever it was (a return home or a clear takes
  // 1.52 ms). A pause cut short by the signal leaves the last byte executing too.
  PortOut(kCommand | kEnableAtRest, BasePort + kControlOffset);
  Delay(kSlowestCommandMs);
  Clear();
  DisplayOn(false, false);
  SetCursor(kRow1Address);
  WriteWholeText(text);
}

[[gnu::hot]] bool TLCDDisplay::RestoreIfDue() {
  if (Clock_() - LastRestoreMs_ < kRestorePeriodMs) return false;
  Restore();
  return true;
}

void TLCDDisplay::Record(bool isData, uint8_t value) {
  if (isData) {
    Cells_[Address_] = value;
    Address_ = (Address_ + 1) % kCells;
  } else if (value & kSetAddress) {
    Address_ = (value & kAddressMask) % kCells;
  } else if (value == kClear) {
    Cells_.fill(' ');
    Address_ = 0;
    Shift_ = 0;
  } else if (value == kReturnHome) {
    Address_ = 0;
    Shift_ = 0;
  } else if (value == kShiftLeft) {
    Shift_ = (Shift_ + 1) % kRowCells;
  } else if ((value & kDisplayControlMask) == kDisplayOff) {
    DisplayControl_ = value;
  }
}

void TLCDDisplay::Clear() {
  SendCommand(kClear);
  Delay(kClearMs);
}

void TLCDDisplay::SendByte(bool isData, uint8_t value) {
  uint8_t control = (isData ? kCharacter : kCommand) | kEnableAtRest;
  PortOut(control, BasePort + kControlOffset);
  PortOut(value, BasePort);
  control &= static_cast<uint8_t>(~kEnableAtRest);
  PortOut(control, BasePort + kControlOffset);
  SleepNanos(kEnablePulseNanos);
  control |= kEnableAtRest;
  PortOut(control, BasePort + kControlOffset);
  Record(isData, value);
}

void TLCDDisplay::PortOut(uint8_t value, int port) { Io_.Out(value, static_cast<uint16_t>(port)); }

[[gnu::hot]] uint8_t TLCDDisplay::PortIn(int port) { return Io_.In(static_cast<uint16_t>(port)); }

[[gnu::hot]] uint8_t TLCDDisplay::ReadStatus() { return PortIn(BasePort + kStatusOffset); }

void TLCDDisplay::DisplayOn(bool cursor, bool blink) {
  uint8_t command = kDisplayOn;
  if (cursor) {
    command |= kCursorOn;
    if (blink) command |= kBlinkOn;
  }
  SendCommand(command);
  Delay(kDisplayOnMs);
  DisplayIsOn = true;
}

void TLCDDisplay::DisplayOff() {
  SendCommand(kDisplayOff);
  DisplayIsOn = false;
}

void TLCDDisplay::WriteText(std::string_view text, bool stopOnKey, TLCDButtonSet stopKeys) {
  for (char c : text) {
    SendCharacter(static_cast<uint8_t>(c));
    if (stopOnKey && stopKeys.Contains(ReadButton())) break;
  }
  Delay(kAfterTextMs);
}

[[gnu::hot]] TLCDButton TLCDDisplay::ReadButton() { return DecodeButton(ReadStatus()); }

void TLCDDisplay::SetCursor(uint8_t pos) {
  SendCommand(static_cast<uint8_t>(kSetAddress | (pos & kAddressMask)));
  Delay(kCommandMs);
}

void TLCDDisplay::WaitRelease() {
  while (ReadButton() != btnNone) Delay(kReleasePollMs);
}

void TLCDDisplay::ShiftLeft() {
  SendCommand(kShiftLeft);
  Delay(kCommandMs);
}
