#include "daemon.h"
#include "menu/menu.h"
#include "screens/firmware_version.h"
#include "screens/screens.h"

namespace {

void HardwareModel() {
  OpenScreen("Hardware Model", "GX-710");
  WaitForKey(Panel(), {btnEscape});
}

void FirmwareVersion() {
  OpenScreen("Firmware Version", ReadFirmwareVersion());
  WaitForKey(Panel(), {btnEscape});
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
