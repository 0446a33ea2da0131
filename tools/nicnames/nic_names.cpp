#include "nic_names.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>
#include <set>

#include "nic_detect.h"

namespace {

constexpr std::string_view CardPrefix = "eth";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Numbered(std::string_view prefix, size_t number) {
  return std::string(prefix) + std::to_string(number);
}

// Interface indexes into interfaces, lowest ifindex first.
std::vector<size_t> ByIfIndex(const std::vector<TInterface>& interfaces) {
  std::vector<size_t> order(interfaces.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return interfaces[a].IfIndex < interfaces[b].IfIndex;
  });
  return order;
}

}  // namespace

bool IsTemporaryName(std::string_view name) {
  if (name.size() <= TemporaryPrefix.size() ||
      name.substr(0, TemporaryPrefix.size()) != TemporaryPrefix)
    return false;
  for (char c : name.substr(TemporaryPrefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string PciAddressOfSlot(std::string_view slot) {
  if (slot.size() != 4) return std::string();
  unsigned value = 0;
  for (char c : slot) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::string();
    value = value * 16 + static_cast<unsigned>(digit);
  }
  const unsigned bus = value >> 8;
  const unsigned devfn = value & 0xFF;
  char address[32];
  std::snprintf(address, sizeof address, "0000:%02x:%02x.%u", bus, devfn >> 3, devfn & 7);
  return address;
}

std::vector<TPlannedCard> PlanCardNames(std::string_view pciDevices, std::string_view nicListText) {
  const std::vector<TPciDevice> devices = ParsePciDevices(pciDevices);
  std::vector<std::string> ids;
  ids.reserve(devices.size());
  for (const TPciDevice& device : devices) ids.push_back(device.Id);
  const std::vector<std::string> drivers = LookupNicDrivers(nicListText, ids);
  std::vector<TPlannedCard> cards;
  for (size_t n = 0; n < devices.size(); ++n) {
    if (drivers[n].empty()) continue;
    cards.push_back({PciAddressOfSlot(devices[n].Slot), Numbered(CardPrefix, cards.size())});
  }
  return cards;
}

std::vector<int> MatchCards(const std::vector<TPlannedCard>& cards,
                            const std::vector<TInterface>& interfaces) {
  std::map<std::string, int> cardOf;
  for (size_t n = 0; n < cards.size(); ++n) {
    if (!cards[n].PciAddress.empty()) cardOf.emplace(cards[n].PciAddress, static_cast<int>(n));
  }
  std::vector<int> matches(interfaces.size(), -1);
  std::set<int> taken;
  for (size_t i : ByIfIndex(interfaces)) {
    const auto card = cardOf.find(interfaces[i].PciAddress);
    if (interfaces[i].PciAddress.empty() || card == cardOf.end()) continue;
    if (taken.insert(card->second).second) matches[i] = card->second;
  }
  return matches;
}

std::vector<TRename> PlanRenames(const std::vector<TPlannedCard>& cards,
                                 const std::vector<TInterface>& interfaces) {
  const std::vector<size_t> order = ByIfIndex(interfaces);
  const std::vector<int> matches = MatchCards(cards, interfaces);
  std::vector<std::string> names;
  std::map<std::string, size_t> holder;
  for (size_t i = 0; i < interfaces.size(); ++i) {
    names.push_back(interfaces[i].Name);
    holder[interfaces[i].Name] = i;
  }

  // Who stays where it is in this run: what cannot move, and what is no card and still waits for
  // udev's own look at it.
  std::vector<bool> fixed(interfaces.size());
  for (size_t i = 0; i < interfaces.size(); ++i)
    fixed[i] = !interfaces[i].Movable || (matches[i] < 0 && !interfaces[i].Announced);

  // The cards' names, but none that an interface which stays holds.
  std::vector<std::string> targets(interfaces.size());
  std::set<std::string> needed;
  for (size_t i : order) {
    if (matches[i] < 0 || fixed[i]) continue;
    const std::string& name = cards[static_cast<size_t>(matches[i])].Name;
    const auto held = holder.find(name);
    if (held != holder.end() && held->second != i && fixed[held->second]) continue;
    targets[i] = name;
    needed.insert(name);
  }
  // Whoever else holds one of them makes room (an interface that is no card, or a card whose own
  // name is taken for good), and so does whoever was left at a temporary name: the first ethK
  // beyond the cards' names. A card there carries no other card's name, so no setting of another
  // card reaches it meanwhile.
  size_t spare = cards.size();
  for (size_t i : order) {
    if (!targets[i].empty() || fixed[i] ||
        (needed.count(interfaces[i].Name) == 0 && !IsTemporaryName(interfaces[i].Name))) {
      continue;
    }
    while (holder.count(Numbered(CardPrefix, spare)) || needed.count(Numbered(CardPrefix, spare)))
      ++spare;
    targets[i] = Numbered(CardPrefix, spare);
    needed.insert(targets[i]);
  }

  std::vector<TRename> renames;
  std::vector<size_t> pending;
  for (size_t i : order) {
    if (!targets[i].empty() && targets[i] != names[i]) pending.push_back(i);
  }
  const auto rename = [&](size_t i, const std::string& to) {
    renames.push_back({interfaces[i].IfIndex, names[i], to});
    holder.erase(names[i]);
    holder[to] = i;
    names[i] = to;
  };
  while (!pending.empty()) {
    bool moved = false;
    for (auto it = pending.begin(); it != pending.end();) {
      if (holder.count(targets[*it]) == 0) {
        rename(*it, targets[*it]);
        it = pending.erase(it);
        moved = true;
      } else {
        ++it;
      }
    }
    if (moved || pending.empty()) continue;
    // Every pending name is held by another pending interface, so following the holders from any
    // of them comes round a cycle: one interface on it steps aside, which lets the one before it
    // move.
    size_t onCycle = pending.front();
    for (std::set<size_t> seen; seen.insert(onCycle).second;) onCycle = holder.at(targets[onCycle]);
    size_t number = 0;
    while (holder.count(Numbered(TemporaryPrefix, number))) ++number;
    rename(onCycle, Numbered(TemporaryPrefix, number));
  }
  return renames;
}
