#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "answers.h"
#include "console.h"
#include "paths.h"

/// Splits file text into lines at a line feed, a carriage return or both.
std::vector<std::string> SplitLines(std::string_view text);

/// The driver of the first niclist line whose id (its first 9 characters, upper-cased and stripped)
/// equals pciId (upper-cased and stripped); empty when none does.
std::string LookupNicDriver(const std::vector<std::string>& nicList, std::string_view pciId);

/// A lookup built once from the niclist lines: the first line for an id wins.
class TNicTable {
 public:
  explicit TNicTable(const std::vector<std::string>& nicList);
  /// Same result as LookupNicDriver on the lines the table was built from.
  std::string Lookup(std::string_view pciId) const;

 private:
  std::unordered_map<std::string, std::string> Drivers_;
};

/// Appends the driver of every known device of the /proc/bus/pci/devices text, in its order.
void ScanPciDevicesText(std::string_view pciDevices, const TNicTable& table, DetectedNics& nics);

/// Loads the niclist and scans the PCI list. False (after the "PCISCAN: Unable to load device list
/// - " line, naming the path and the reason) when the niclist cannot be loaded, and false without a
/// message when the PCI list cannot be opened.
bool DetectNics(Console& console, const TPaths& paths, DetectedNics& nics);
