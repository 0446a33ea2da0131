#include "lcd_display.h"

#include <ctime>

namespace {

// Control register bits as the driver writes them; the port inverts strobe, auto-feed and
// select-in on their way to the connector.
constexpr uint8_t kEnableAtRest = 0x02;  // auto-feed: the display's enable line
constexpr uint8_t kCommand = 0x08;       // select-in: the display's register select

constexpr long kEnablePulseNanos = 80'000;
// The controller's wake-up needs more than 100 us after the second function set.
constexpr long kSecondWakeUpNanos = 100'000;

constexpr uint8_t kFunctionSetWakeUp = 0x30;
constexpr uint8_t kFunctionSetTwoRows = 0x3E;
constexpr uint8_t kClear = 0x01;
constexpr uint8_t kDisplayOff = 0x08;
constexpr uint8_t kDisplayOn = 0x0C;
constexpr uint8_t kCursorOn = 0x02;
constexpr uint8_t kBlinkOn = 0x01;
constexpr uint8_t kShiftLeft = 0x18;
constexpr uint8_t kSetAddress = 0x80;

// One sleep, however it ends: a signal cuts it short, and the remainder is deliberately dropped so
// that the termination handler gets the panel at once.
void Sleep(const timespec& interval) { nanosleep(&interval, nullptr); }

void SleepNanos(long nanos) { Sleep(timespec{0, nanos}); }

}  // namespace

timespec DelayInterval(uint32_t milliseconds) {
  // Seconds apart: on i386 a long holds only 2.1 s of nanoseconds.
  return timespec{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1'000'000L};
}

void Delay(uint32_t milliseconds) { Sleep(DelayInterval(milliseconds)); }

TLCDButton DecodeButton(uint8_t status) {
  switch (status) {
    case 0xE7:
      return btnEnter;
    case 0xC7:
      return btnEscape;
    case 0xCF:
      return btnUp;
    case 0xEF:
      return btnDown;
    default:
      return btnNone;
  }
}

TLCDDisplay::TLCDDisplay(PortIo& io) : Io_(io) {}

int TLCDDisplay::OpenPort() {
  BasePort = 0x378;
  return Io_.RequestAccess(static_cast<uint16_t>(BasePort), 3);
}

void TLCDDisplay::Initialize() {
  SendByte(false, kFunctionSetWakeUp);
  Delay(5);
  SendByte(false, kFunctionSetWakeUp);
  SleepNanos(kSecondWakeUpNanos);
  SendByte(false, kFunctionSetWakeUp);
  Delay(1);
  SendByte(false, kFunctionSetTwoRows);
  Delay(1);
  DisplayOff();
  Clear();
  Delay(1);
  SendByte(false, kDisplayOn);
  Delay(1);
  DisplayOn(false, false);
}

void TLCDDisplay::Clear() {
  SendByte(false, kClear);
  Delay(10);
}

void TLCDDisplay::SendByte(bool isData, uint8_t value) {
  uint8_t control = (isData ? 0x00 : kCommand) | kEnableAtRest;
  PortOut(control, BasePort + 2);
  PortOut(value, BasePort);
  control &= static_cast<uint8_t>(~kEnableAtRest);
  PortOut(control, BasePort + 2);
  SleepNanos(kEnablePulseNanos);
  control |= kEnableAtRest;
  PortOut(control, BasePort + 2);
}

void TLCDDisplay::PortOut(uint8_t value, int port) { Io_.Out(value, static_cast<uint16_t>(port)); }

uint8_t TLCDDisplay::PortIn(int port) { return Io_.In(static_cast<uint16_t>(port)); }

uint8_t TLCDDisplay::ReadStatus() { return PortIn(BasePort + 1); }

void TLCDDisplay::DisplayOn(bool cursor, bool blink) {
  uint8_t command = kDisplayOn;
  if (cursor) {
    command |= kCursorOn;
    if (blink) command |= kBlinkOn;
  }
  SendByte(false, command);
  Delay(10);
  DisplayIsOn = true;
}

void TLCDDisplay::DisplayOff() {
  SendByte(false, kDisplayOff);
  DisplayIsOn = false;
}

void TLCDDisplay::WriteText(std::string_view text, bool stopOnKey, TLCDButtonSet stopKeys) {
  for (char c : text) {
    SendByte(true, static_cast<uint8_t>(c));
    if (stopOnKey && stopKeys.Contains(ReadButton())) break;
  }
  Delay(1);
}

TLCDButton TLCDDisplay::ReadButton() { return DecodeButton(ReadStatus()); }

void TLCDDisplay::SetCursor(uint8_t pos) {
  SendByte(false, static_cast<uint8_t>(kSetAddress | (pos & 0x7F)));
  Delay(1);
}

void TLCDDisplay::WaitRelease() {
  while (ReadButton() != btnNone) Delay(10);
}

void TLCDDisplay::ShiftLeft() {
  SendByte(false, kShiftLeft);
  Delay(1);
}
