#include "menu/menu.h"
#include "screens/screens.h"

void MainMenu() {
  TLCDMenu menu;
  menu.AddItem("Version Menu", VersionMenu);
  menu.AddItem("Network Info", NetworkInfo);
  menu.AddItem("Utilization", Utilization);
  menu.AddItem("Support Info", SupportInfo);
  menu.AddItem("Reboot Firewall", RebootFirewall);
  menu.Run();
}
