#pragma once

// The interview's cards renamed on a live system: the plan of nic_names.h applied to the system's
// network interfaces, planned anew whenever they are no longer as planned.

#include <functional>
#include <string>
#include <vector>

#include "nic_names.h"

/// The system's network interfaces as the renames see them: sysfs and SIOCSIFNAME in the helper,
/// a table in the tests.
class TNetInterfaces {
 public:
  virtual ~TNetInterfaces() = default;
  /// Every interface as it stands now.
  virtual std::vector<TInterface> List() = 0;
  /// Renames the interface now named rename.From to rename.To: 0, or the errno of the refusal
  /// (EEXIST: the name was taken meanwhile; ENODEV: the interface was renamed meanwhile; EBUSY:
  /// it is up).
  virtual int Rename(const TRename& rename) = 0;
};

/// How often NameCards plans anew before it gives up on interfaces that keep changing.
inline constexpr int MaxRenameRounds = 50;

/// Renames until every card present has its planned name. An interface whose rename is refused
/// (not EEXIST or ENODEV) keeps the name it has for the rest of the run and the others are planned
/// around it; at a temporary name it is tried twice more first. So no interface stays at a
/// temporary name but one that the kernel keeps refusing, and a card that cannot have its name now
/// keeps the one it has or, when that is a temporary one, ends at a spare eth name (nic_names.h);
/// it gets its own at the next add event. Says every rename, every refusal and every card left
/// off its name through report. True when every card present has its name.
bool NameCards(const std::vector<TPlannedCard>& cards, TNetInterfaces& interfaces,
               const std::function<void(const std::string&)>& report);
