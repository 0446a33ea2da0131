#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the client takes from RAUC's JSON: "rauc status --detailed --output-format=json" (the
// system's compatible string and the root slots) and "rauc info --output-format=json BUNDLE" (a
// verified bundle's compatible string and version).

/// One slot of the system as RAUC sees it.
struct TRaucSlot {
  std::string Name;      // "rootfs.0"
  std::string BootName;  // "A"
  std::string State;     // "booted", "active" or "inactive"
  std::optional<bool> BootGood;
  /// The version of the bundle last installed into it; none for a slot written otherwise.
  std::optional<std::string> Version;
};

/// The system's view: its compatible string, and the slots of the root file system.
struct TRaucStatus {
  std::string Compatible;
  std::vector<TRaucSlot> RootSlots;

  /// The booted root slot, or nullptr when RAUC names none.
  const TRaucSlot* Booted() const;
  /// The root slot that is not running: where an installation goes. nullptr unless exactly
  /// one other root slot exists.
  const TRaucSlot* Other() const;
};

/// The class of the slots that hold the root file system.
inline constexpr std::string_view kRootSlotClass = "rootfs";

/// Parses the status JSON into status; empty on success, else "rauc status: reason".
std::string ParseRaucStatus(std::string_view json, TRaucStatus& status);

/// A bundle's manifest, as far as the client needs it.
struct TBundleInfo {
  std::string Compatible;
  std::string Version;
};

/// Parses the info JSON into info; empty on success, else "rauc info: reason".
std::string ParseBundleInfo(std::string_view json, TBundleInfo& info);
