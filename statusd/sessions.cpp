/*
 * Keeps live sessions in a list in order of their start and compares secrets. Start and Touch
 * first drop expired sessions through AnyLive, so an expired id is never found. Nothing here
 * locks; callers must take turns.
 */
#include "sessions.h"

#include <algorithm>

bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Runs to the end even after a difference, so the time does not tell where it lies.
  for (size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return diff == 0;
}

bool TSessions::Expired(const TSession& session, TClock::time_point now) const {
  return now - session.LastSeen >= kIdle || now - session.Started >= kLifetime;
}

TSessions::TSession TSessions::Start(TClock::time_point now) {
  AnyLive(now);
  // The front entry is the oldest, since new ones go to the back.
  if (Live_.size() >= kMaxSessions) Live_.erase(Live_.begin());
  TSession session{Random_(), Random_(), now, now};
  Live_.push_back(session);
  return session;
}

std::optional<TSessions::TSession> TSessions::Touch(std::string_view id, TClock::time_point now) {
  AnyLive(now);
  for (TSession& session : Live_) {
    if (!id.empty() && SameSecret(session.Id, id)) {
      session.LastSeen = now;
      return session;
    }
  }
  return std::nullopt;
}

void TSessions::End(std::string_view id) {
  std::erase_if(Live_, [id](const TSession& s) { return SameSecret(s.Id, id); });
}

bool TSessions::AnyLive(TClock::time_point now) {
  std::erase_if(Live_, [this, now](const TSession& s) { return Expired(s, now); });
  return !Live_.empty();
}
