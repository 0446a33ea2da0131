#include <memory>

#include "menu/menu.h"
#include "screens/firmware_version.h"
#include "screens/screens.h"

namespace {

// Neither clears on the way out: the menu's redraw overwrites them.
std::unique_ptr<TScreen> HardwareModel(TLCDDisplay& display) {
  return std::make_unique<TStillScreen>(display, "Hardware Model", "GX-710", false);
}

// The version file is read anew each time the screen opens.
std::unique_ptr<TScreen> FirmwareVersion(TLCDDisplay& display) {
  return std::make_unique<TStillScreen>(display, "Firmware Version", ReadFirmwareVersion(), false);
}

}  // namespace

std::unique_ptr<TScreen> VersionMenu(TLCDDisplay& display) {
  auto menu = std::make_unique<TLCDMenu>(display);
  menu->AddItem("Hardware Model", HardwareModel);
  menu->AddItem("Firmware Version", FirmwareVersion);
  menu->AddItem("Loader Version", nullptr);
  menu->AddItem("Serial Number", nullptr);
  return menu;
}
