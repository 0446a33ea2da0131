/*
 * Builds the top-level menu screen, pairing each label with the function that makes the screen
 * behind that entry.
 */
#include <memory>

#include "menu/menu.h"
#include "screens/screens.h"

std::unique_ptr<TScreen> MainMenu(TLCDDisplay& display) {
  auto menu = std::make_unique<TLCDMenu>(display);
  menu->AddItem("Version Menu", VersionMenu);
  menu->AddItem("Network Info", NetworkInfo);
  menu->AddItem("Utilization", Utilization);
  menu->AddItem("Support Info", SupportInfo);
  menu->AddItem("Reboot Firewall", RebootFirewall);
  return menu;
}
