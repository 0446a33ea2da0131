#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The logged-in browsers. A session is known by a random identifier (its cookie) and carries a
/// random token of its own that every request that changes something must bring back. A session
/// ends at logout, after kIdle without a request, or kLifetime after its login, whichever comes
/// first. At most kMaxSessions live at once; a new login then ends the oldest.
class TSessions {
 public:
  using TClock = std::chrono::steady_clock;
  /// Fills a text with fresh random characters (the real one reads getrandom()).
  using TRandomText = std::function<std::string()>;
  static constexpr std::chrono::minutes kIdle{15};
  static constexpr std::chrono::hours kLifetime{8};
  static constexpr size_t kMaxSessions = 8;

  explicit TSessions(TRandomText random) : Random_(std::move(random)) {}

  struct TSession {
    std::string Id;
    std::string Token;
    TClock::time_point Started;
    TClock::time_point LastSeen;
  };

  /// A new session; returns its identifier and token.
  TSession Start(TClock::time_point now);

  /// The live session of id, its idle time renewed; nothing for an unknown, ended or expired id.
  std::optional<TSession> Touch(std::string_view id, TClock::time_point now);

  void End(std::string_view id);

  /// Drops expired sessions; true while any lives.
  bool AnyLive(TClock::time_point now);

 private:
  bool Expired(const TSession& session, TClock::time_point now) const;
  TRandomText Random_;
  std::vector<TSession> Live_;
};

/// Equality of two texts in a time that does not depend on where they first differ.
bool SameSecret(std::string_view a, std::string_view b);
