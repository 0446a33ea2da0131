#include "screens/network_screens.h"

#include <string>
#include <vector>

#include "daemon.h"
#include "menu/menu.h"
#include "panel/lcd_display.h"
#include "screens/screens.h"
#include "stats/ifstats.h"
#include "stats/net_devices.h"

namespace {

constexpr uint32_t kPollMs = 100;
constexpr int kRefreshPolls = 10;

// Blanks the rest of the visible row, so that a shorter address never leaves the tail of a
// longer one behind.
std::string PaddedAddress(std::string address) {
  if (address.size() < kVisibleCells) address.resize(kVisibleCells, ' ');
  return address;
}

void DataRates() { DeviceScreen(nvDataRates); }
void PacketRates() { DeviceScreen(nvPacketRates); }
void AddressInfo() { DeviceScreen(nvAddress); }

}  // namespace

void DeviceScreen(TNetView view) {
  TLCDDisplay& lcd = Panel();
  std::vector<std::string> devices;
  ListNetDevices(devices);
  if (devices.empty()) {
    ShowUntilEscape("No interfaces");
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
    lcd.RestoreIfDue();
    if (drawTitle) {
      lcd.SetCursor(kRow1Address);
      lcd.WriteTextUntil(title, {btnEscape});
      drawTitle = false;
    }
    lcd.SetCursor(kRow2Address);
    lcd.WriteWholeText(value);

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
