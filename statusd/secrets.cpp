/*
 * Checks a password against a crypt hash, makes random hexadecimal text and wipes secrets from
 * memory. PasswordMatches copies the password to get a terminated string and wipes that copy
 * itself; the caller's own stays the caller's to wipe.
 */
#include "secrets.h"

#include <crypt.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "sessions.h"

namespace {

// crypt_ra's work area, wiped and freed on every way out.
struct TCryptData {
  // Null with size 0 makes crypt_ra allocate the area; its result points into it, so the area must
  // outlive the comparison.
  void* Data = nullptr;
  int Size = 0;
  TCryptData() = default;
  TCryptData(const TCryptData&) = delete;
  TCryptData& operator=(const TCryptData&) = delete;
  ~TCryptData() {
    if (Data != nullptr) {
      explicit_bzero(Data, static_cast<size_t>(Size));
      std::free(Data);
    }
  }
};

}  // namespace

bool PasswordMatches(std::string_view password, const std::string& hash) {
  if (hash.empty() || hash[0] == '*' || hash[0] == '!') return false;
  // crypt stops at a zero byte, so "abc\0x" would otherwise match the hash of "abc".
  if (password.find('\0') != std::string_view::npos) return false;
  std::string key(password);
  TCryptData data;
  const char* result = crypt_ra(key.c_str(), hash.c_str(), &data.Data, &data.Size);
  Wipe(key);
  // libxcrypt answers a failure with a text starting with '*', never equal to a valid hash.
  return result != nullptr && result[0] != '*' && SameSecret(result, hash);
}

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  size_t got = 0;
  while (got < bytes) {
    // May return fewer bytes than asked, hence the loop.
    ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
    got += static_cast<size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes * 2);
  for (unsigned char b : raw) {
    // High half first: 0xa7 becomes "a7".
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  explicit_bzero(raw.data(), raw.size());
  return text;
}

void Wipe(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}
