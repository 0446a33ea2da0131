#include "screens/network_screens.h"

#include <string>
#include <vector>

#include "ifstats.h"
#include "lcd_display.h"
#include "menu.h"
#include "screens/net_devices.h"
#include "screens/screen_opening.h"
#include "screens/screens.h"

namespace {

constexpr uint32_t kPollMs = 100;
constexpr int kRefreshPolls = 10;
constexpr size_t kRowWidth = 16;

// Blanks the rest of the visible row, so that a shorter address never leaves the tail of a
// longer one behind.
std::string PaddedAddress(std::string address) {
  if (address.size() < kRowWidth) address.resize(kRowWidth, ' ');
  return address;
}

void NoInterfaces(TLCDDisplay& lcd) {
  lcd.Clear();
  lcd.DisplayOn(false, false);
  lcd.SetCursor(0);
  lcd.WriteText("No interfaces", false, kWholeText);
  WaitForKey(lcd, {btnEscape});
  lcd.Clear();
}

void DataRates() { DeviceScreen(nvDataRates); }
void PacketRates() { DeviceScreen(nvPacketRates); }
void AddressInfo() { DeviceScreen(nvAddress); }

}  // namespace

void DeviceScreen(TNetView view) {
  TLCDDisplay& lcd = ScreenPanel();
  std::vector<std::string> devices;
  ListNetDevices(devices);
  if (devices.empty()) {
    NoInterfaces(lcd);
    return;
  }
  const bool rateView = view != nvAddress;
  TIfCounters last;
  if (rateView) ReadIfCounters(devices[0], last);
  lcd.Clear();
  lcd.DisplayOn(false, false);

  size_t index = 0;
  int polls = 0;
  bool drawTitle = true;
  bool leave = false;
  while (!leave) {
    const std::string& name = devices[index];
    std::string title;
    std::string value;
    switch (view) {
      case nvAddress:
        title = "Device: " + name;
        value = PaddedAddress(GetIfAddress(name));
        break;
      case nvDataRates:
        title = name + " Bps rate";
        value = FormatRates(name, false, last);
        break;
      case nvPacketRates:
        title = name + " pps rate";
        value = FormatRates(name, true, last);
        break;
    }
    if (drawTitle) {
      lcd.SetCursor(0);
      lcd.WriteText(title, true, {btnEscape});
      drawTitle = false;
    }
    lcd.SetCursor(40);
    lcd.WriteText(value, false, kWholeText);

    for (;;) {
      TLCDButton code = lcd.ReadButton();
      if (code == btnEscape) {
        leave = true;
        break;
      }
      bool up = code == btnUp && index > 0;
      bool down = code == btnDown && index + 1 < devices.size();
      if (up || down) {
        index = up ? index - 1 : index + 1;
        if (rateView) {
          // A device whose line has gone must not be measured against the one shown before.
          last = TIfCounters{};
          ReadIfCounters(devices[index], last);
        }
        lcd.Clear();
        drawTitle = true;
        break;
      }
      if (++polls == kRefreshPolls) {
        polls = 0;
        break;
      }
      Delay(kPollMs);
    }
  }
}

void NetworkInfo() {
  TLCDMenu menu;
  menu.AddItem("Data Rates", DataRates);
  menu.AddItem("Packet Rates", PacketRates);
  menu.AddItem("Address Info", AddressInfo);
  menu.Run();
}
