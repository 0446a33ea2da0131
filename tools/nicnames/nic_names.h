#pragma once

// The names of the interview's cards: card N of the interview (firstrun's N-th PCI device whose
// first chip-table line names a driver) is the interface ethN. Pure: the plan from the two files'
// text, and the renames from the interfaces as they stand.

#include <string>
#include <string_view>
#include <vector>

/// Card N of the interview and the name it must have.
struct TPlannedCard {
  /// The PCI function as sysfs names it ("0000:00:03.0"); empty when the line's first word is no
  /// bus number and devfn (the card still counts, and no interface can be it).
  std::string PciAddress;
  std::string Name;  ///< "eth0", "eth1", ...

  bool operator==(const TPlannedCard&) const = default;
};

/// The sysfs address of a /proc/bus/pci/devices line's first word: four hex digits, the bus number
/// then the devfn ("0018" is "0000:00:03.0"); empty for anything else. The list holds no PCI
/// domain: the appliance's PC has one, 0000.
std::string PciAddressOfSlot(std::string_view slot);

/// The interview's cards in its order, by the rule of firstrun's detection (ScanPciDevicesText):
/// every device of the PCI list whose first matching chip-table line names a driver.
std::vector<TPlannedCard> PlanCardNames(std::string_view pciDevices, std::string_view nicListText);

/// A network interface as it stands.
struct TInterface {
  int IfIndex = 0;
  std::string Name;
  std::string PciAddress;  ///< the PCI function it belongs to; empty for none
  bool Movable = true;     ///< false once a rename of it failed for good (it is up, or refused)
  /// udev has taken its add event in hand (or this run is that event's). An interface that is no
  /// card is never moved before then: udev would make its own name from a name it no longer has.
  bool Announced = true;
};

/// One rename: the interface IfIndex, now named From, becomes To.
struct TRename {
  int IfIndex = 0;
  std::string From;
  std::string To;

  bool operator==(const TRename&) const = default;
};

/// The prefix of the temporary names that break a cycle (eth0 and eth1 to swap).
inline constexpr std::string_view TemporaryPrefix = "nictmp";

/// TemporaryPrefix and a number: a name that only this program gives, and only for a moment.
bool IsTemporaryName(std::string_view name);

/// Which interfaces are cards of the plan: per planned card, the interface of its PCI function with
/// the lowest ifindex (a function with several interfaces names only its first). Gives, per
/// interface, the index of its card in cards, or -1.
std::vector<int> MatchCards(const std::vector<TPlannedCard>& cards,
                            const std::vector<TInterface>& interfaces);

/// The renames, in order, after which every card present has its planned name, each one to a name
/// that nobody holds at that moment:
/// - an interface that is no card but holds a name a present card needs moves to the first ethK
///   (K at least the number of cards) that nobody holds or needs; every other keeps its name;
/// - a cycle (cards holding each other's names, as the kernel's probe-order names do) goes through
///   a temporary name, TemporaryPrefix and the lowest free number;
/// - a name held by an interface that cannot move (or is no card and not yet announced) is left to
///   it, and the card needing it keeps its own name;
/// - an interface left at a temporary name (a run that failed or was killed half-way) moves on to
///   its card's name or, where that cannot be had, to the first spare ethK as above.
std::vector<TRename> PlanRenames(const std::vector<TPlannedCard>& cards,
                                 const std::vector<TInterface>& interfaces);
