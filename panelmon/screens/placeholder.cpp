// Entries whose screens are not built yet show the stand-by screen.
#include "menu.h"
#include "screens/screens.h"

void VersionMenu() { NotImplemented(); }
void NetworkInfo() { NotImplemented(); }
void Utilization() { NotImplemented(); }
void SupportInfo() { NotImplemented(); }
void RebootFirewall() { NotImplemented(); }
