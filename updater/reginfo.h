#pragma once

#include <string>
#include <string_view>

// The update account that the first-boot interview writes: exactly two lines, "UPDATE_USER="
// with the user name and "UPDATE_PASS=" with the password, each ending in a line feed.

/// The account, its password wiped when it goes. Moves, never copies, so that no stray copy of
/// the password is left unwiped.
struct TUpdateAccount {
  std::string User;
  std::string Password;

  TUpdateAccount() = default;
  ~TUpdateAccount();
  TUpdateAccount(TUpdateAccount&& other) noexcept;
  TUpdateAccount& operator=(TUpdateAccount&& other) noexcept;
  TUpdateAccount(const TUpdateAccount&) = delete;
  TUpdateAccount& operator=(const TUpdateAccount&) = delete;
};

/// Parses the whole text of the file into account; empty on success, else the error as
/// "reginfo:LINE: reason", which names the line and never shows its value.
std::string ParseUpdateAccount(std::string_view text, TUpdateAccount& account);
