#pragma once

/// The three views of the per-device network screen.
enum TNetView { nvAddress, nvDataRates, nvPacketRates };

/// One interface of /proc/net/dev at a time in the given view; Up and Down step through them,
/// Escape returns.
void DeviceScreen(TNetView view);
