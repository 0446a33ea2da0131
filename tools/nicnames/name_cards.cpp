#include "name_cards.h"

#include <cerrno>
#include <cstring>
#include <map>

namespace {

constexpr int TemporaryNameTries = 3;

// Every card present that is not at its name, said with the name it has meanwhile. True when
// there is none.
bool ReportUnnamed(const std::vector<TPlannedCard>& cards,
                   const std::vector<TInterface>& interfaces,
                   const std::function<void(const std::string&)>& report) {
  const std::vector<int> matches = MatchCards(cards, interfaces);
  bool named = true;
  for (size_t i = 0; i < interfaces.size(); ++i) {
    if (matches[i] < 0) continue;
    const size_t card = static_cast<size_t>(matches[i]);
    if (interfaces[i].Name == cards[card].Name) continue;
    named = false;
    report("card " + std::to_string(card) + " (" + cards[card].PciAddress + ") is " +
           interfaces[i].Name + " for now; it becomes " + cards[card].Name +
           " at the next add event");
  }
  return named;
}

}  // namespace

bool NameCards(const std::vector<TPlannedCard>& cards, TNetInterfaces& system,
               const std::function<void(const std::string&)>& report) {
  // Refusals per interface: one ends its renames for this run, but one at a temporary name is
  // tried again, as nothing else brings up an interface by a name that no setting knows.
  std::map<int, int> refused;
  for (int round = 0; round < MaxRenameRounds; ++round) {
    std::vector<TInterface> interfaces = system.List();
    for (TInterface& interface : interfaces) {
      const auto count = refused.find(interface.IfIndex);
      if (count == refused.end()) continue;
      if (!IsTemporaryName(interface.Name) || count->second >= TemporaryNameTries)
        interface.Movable = false;
    }
    const std::vector<TRename> renames = PlanRenames(cards, interfaces);
    if (renames.empty()) return ReportUnnamed(cards, interfaces, report);
    for (const TRename& rename : renames) {
      const int error = system.Rename(rename);
      if (error == 0) {
        report(rename.From + " is now " + rename.To);
        continue;
      }
      if (error != EEXIST && error != ENODEV) {
        report("cannot rename " + rename.From + " to " + rename.To + ": " + std::strerror(error));
        ++refused[rename.IfIndex];
      }
      break;  // the interfaces are not as planned any more: read them again
    }
  }
  report("the interfaces kept changing; gave up after " + std::to_string(MaxRenameRounds) +
         " rounds");
  return false;
}
