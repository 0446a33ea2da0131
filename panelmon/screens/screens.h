#pragma once

// The screens reached from the main menu. Each is a TMenuAction: it takes over the display through
// the global LCD, polls the buttons itself and returns on Escape.

void VersionMenu();
void NetworkInfo();
void Utilization();
void SupportInfo();
void RebootFirewall();

/// Builds, runs and destroys the main menu of the screens above.
void MainMenu();
