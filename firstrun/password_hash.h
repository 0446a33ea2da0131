#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

/// Raised when the password cannot be hashed; no bogus hash is ever returned.
class THashError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// MD5-crypt of password with a fresh random 8-character salt: "$1$" + salt + "$" + 22 characters.
/// Throws THashError when the library or the random source fails or the result has another shape.
std::string HashAdminPassword(std::string_view password);

/// True when hash has the shape "$1$" + 8 salt characters + "$" + 22 characters of [./0-9A-Za-z].
bool IsSaltedMd5Crypt(std::string_view hash);
