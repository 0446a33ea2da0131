#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// True when password hashes to hash with the system's crypt (the scheme is the hash's own). An
/// empty or locked hash ("*", "!...") never matches, nor does a password with a zero byte.
bool PasswordMatches(std::string_view password, const std::string& hash);

/// bytes random bytes from the kernel (getrandom) as lower-case hexadecimal; throws
/// std::runtime_error when the kernel gives none.
std::string RandomHex(size_t bytes);

/// Overwrites text's bytes before it is let go, so that a password does not stay in freed memory.
void Wipe(std::string& text);
