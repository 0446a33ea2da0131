#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "answers.h"
#include "console.h"
#include "paths.h"

/// Splits file text into lines at a line feed, a carriage return or both.
std::vector<std::string> SplitLines(std::string_view text);

/// The driver of the first niclist line whose id (its first 9 characters, upper-cased and stripped)
/// equals pciId (upper-cased and stripped); empty when none does.
std::string LookupNicDriver(const std::vector<std::string>& nicList, std::string_view pciId);

/// One device line of /proc/bus/pci/devices: its first word (the bus number and devfn, "0018") and
/// its PciId ("vvvv:dddd", from the first eight characters of the second word).
struct TPciDevice {
  std::string Slot;
  std::string Id;
};

/// Every device line of the /proc/bus/pci/devices text, in its order. Lines with fewer than two
/// words or a second word shorter than eight characters are passed over.
std::vector<TPciDevice> ParsePciDevices(std::string_view pciDevices);

/// The Id of every device ParsePciDevices gives, in its order.
std::vector<std::string> ParsePciDeviceIds(std::string_view pciDevices);

/// For each of pciIds, what LookupNicDriver gives on the lines of nicListText (split as SplitLines
/// does); the text is read once, and only as far as the last id still unmatched.
std::vector<std::string> LookupNicDrivers(std::string_view nicListText,
                                          const std::vector<std::string>& pciIds);

/// Appends the driver of every known device of the /proc/bus/pci/devices text, in its order.
void ScanPciDevicesText(std::string_view pciDevices, std::string_view nicListText,
                        DetectedNics& nics);

/// Loads the niclist and scans the PCI list. False (after the "PCISCAN: Unable to load device list
/// - " line, naming the path and the reason) when the niclist cannot be loaded, and false without a
/// message when the PCI list cannot be opened.
bool DetectNics(Console& console, const TPaths& paths, DetectedNics& nics);
