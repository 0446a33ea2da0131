#include "history.h"

void THistory::Add(TSample sample) {
  Samples_.push_back(std::move(sample));
  while (Samples_.size() > kCapacity) Samples_.pop_front();
}

std::vector<const TSample*> THistory::After(int64_t since) const {
  std::vector<const TSample*> newer;
  // Samples are in Seq order: walk back from the newest to the first one the page has.
  auto it = Samples_.end();
  while (it != Samples_.begin() && std::prev(it)->Seq > since) --it;
  for (; it != Samples_.end(); ++it) newer.push_back(&*it);
  return newer;
}
