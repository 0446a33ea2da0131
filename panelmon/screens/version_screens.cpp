#include "daemon_state.h"
#include "menu.h"
#include "screens/firmware_version.h"
#include "screens/screen_opening.h"
#include "screens/screens.h"

namespace {

void HardwareModel() {
  OpenScreen("Hardware Model", "GX-710");
  WaitForKey(ScreenPanel(), {btnEscape});
}

void FirmwareVersion() {
  OpenScreen("Firmware Version", ReadFirmwareVersion());
  WaitForKey(ScreenPanel(), {btnEscape});
}

}  // namespace

void VersionMenu() {
  TLCDMenu menu;
  menu.AddItem("Hardware Model", HardwareModel);
  menu.AddItem("Firmware Version", FirmwareVersion);
  menu.AddItem("Loader Version", nullptr);
  menu.AddItem("Serial Number", nullptr);
  menu.Run();
}
