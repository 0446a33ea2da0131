#include "screens/network_screens.h"

#include <memory>
#include <string>
#include <vector>

#include "menu/menu.h"
#include "panel/lcd_display.h"
#include "screens/screens.h"
#include "stats/ifstats.h"
#include "stats/net_devices.h"

namespace {

// About every 0.9 s: nine poll periods and the drawing.
constexpr int kRefreshTicks = 9;

// Blanks the rest of the visible row, so that a shorter address never leaves the tail of a
// longer one behind.
std::string PaddedAddress(std::string address) {
  if (address.size() < kVisibleCells) address.resize(kVisibleCells, ' ');
  return address;
}

std::vector<std::string> KernelDevices() {
  std::vector<std::string> devices;
  ListNetDevices(devices);
  return devices;
}

class TDeviceScreen : public TScreen {
 public:
  TDeviceScreen(TLCDDisplay& display, TNetView view, TNetFigures figures)
      : TScreen(display), View_(view), Figures_(figures) {}

  void Open() override {
    Devices_ = Figures_.Devices();
    if (Devices_.empty()) {
      OpenScreen(Display(), "No interfaces");
      return;
    }
    if (RateView()) Figures_.Read(Devices_[0], Last_);
    Display().Clear();
    Display().DisplayOn(false, false);
    Draw(true);
  }

  // Without interfaces the screen only waits for Escape.
  TLCDButtonSet Keys() const override {
    return Devices_.empty() ? TLCDButtonSet{btnEscape} : TLCDButtonSet{};
  }

  TStep Press(TLCDButton /*button*/) override {
    Display().Clear();
    return TStep::Pop();
  }

  TStep Tick(TLCDButton held) override {
    if (Devices_.empty()) return TStep::Stay();
    if (held == btnEscape) return TStep::Pop();
    const bool up = held == btnUp && Index_ > 0;
    const bool down = held == btnDown && Index_ + 1 < Devices_.size();
    if (up || down) {
      Index_ = up ? Index_ - 1 : Index_ + 1;
      if (RateView()) {
        // A device whose line has gone must not be measured against the one shown before.
        Last_ = TIfCounters{};
        Figures_.Read(Devices_[Index_], Last_);
      }
      Display().Clear();
      Draw(true);
      // The count goes on: the next refresh comes when it is next due.
      return TStep::Stay();
    }
    if (++Ticks_ == kRefreshTicks) {
      Ticks_ = 0;
      Draw(false);
    }
    return TStep::Stay();
  }

 private:
  bool RateView() const { return View_ != nvAddress; }

  std::string RateRow(const std::string& name, bool packets) {
    TIfCounters now;
    if (!Figures_.Read(name, now)) return FormatRateLine({});
    const TIfRates rates = IntervalRates(Last_, now, packets);
    Last_ = now;
    return FormatRateLine(rates);
  }

  // The title only after a clear; the value row is written whole, the title may be cut short by
  // Escape.
  void Draw(bool title) {
    const std::string& name = Devices_[Index_];
    std::string titleText;
    std::string value;
    switch (View_) {
      case nvAddress:
        titleText = "Device: " + name;
        value = PaddedAddress(Figures_.Address(name));
        break;
      case nvDataRates:
        titleText = name + " Bps rate";
        value = RateRow(name, false);
        break;
      case nvPacketRates:
        titleText = name + " pps rate";
        value = RateRow(name, true);
        break;
    }
    TLCDDisplay& lcd = Display();
    if (title) {
      lcd.SetCursor(kRow1Address);
      lcd.WriteTextUntil(titleText, {btnEscape});
    }
    lcd.SetCursor(kRow2Address);
    lcd.WriteWholeText(value);
  }

  TNetView View_;
  TNetFigures Figures_;
  std::vector<std::string> Devices_;
  size_t Index_ = 0;
  int Ticks_ = 0;
  TIfCounters Last_;
};

std::unique_ptr<TScreen> DataRates(TLCDDisplay& display) {
  return DeviceScreen(display, nvDataRates);
}
std::unique_ptr<TScreen> PacketRates(TLCDDisplay& display) {
  return DeviceScreen(display, nvPacketRates);
}
std::unique_ptr<TScreen> AddressInfo(TLCDDisplay& display) {
  return DeviceScreen(display, nvAddress);
}

}  // namespace

TNetFigures KernelNetFigures() { return {KernelDevices, ReadIfCounters, GetIfAddress}; }

std::unique_ptr<TScreen> DeviceScreen(TLCDDisplay& display, TNetView view, TNetFigures figures) {
  return std::make_unique<TDeviceScreen>(display, view, figures);
}

std::unique_ptr<TScreen> NetworkInfo(TLCDDisplay& display) {
  auto menu = std::make_unique<TLCDMenu>(display);
  menu->AddItem("Data Rates", DataRates);
  menu->AddItem("Packet Rates", PacketRates);
  menu->AddItem("Address Info", AddressInfo);
  return menu;
}
