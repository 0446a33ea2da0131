#include "password_hash.h"

#include <crypt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The MD5-crypt scheme, the one the configuration's reader verifies.
constexpr char Md5Setting[] = "$1$";
constexpr std::string_view Md5Prefix = Md5Setting;
constexpr size_t SaltLength = 8;
constexpr size_t DigestLength = 22;

bool IsHashChar(char c) {
  return c == '.' || c == '/' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

bool AllHashChars(std::string_view text) {
  for (char c : text) {
    if (!IsHashChar(c)) return false;
  }
  return true;
}

std::string Reason(const char* what) {
  const int error = errno;
  std::string message = std::string("Unable to hash the administration password: ") + what;
  if (error != 0) message += std::string(": ") + std::strerror(error);
  return message;
}

// libxcrypt hands out malloc'ed buffers; these free them on every way out, wiped first where
// they may hold the password or its state.
struct TSetting {
  char* Text = nullptr;
  ~TSetting() { std::free(Text); }
};

struct TCryptData {
  void* Data = nullptr;
  int Size = 0;
  ~TCryptData() {
    if (Data != nullptr) explicit_bzero(Data, static_cast<size_t>(Size));
    std::free(Data);
  }
};

struct TWipedKey {
  std::string Text;
  ~TWipedKey() { explicit_bzero(Text.data(), Text.size()); }
};

}  // namespace

bool IsSaltedMd5Crypt(std::string_view hash) {
  if (hash.size() != Md5Prefix.size() + SaltLength + 1 + DigestLength) return false;
  if (hash.substr(0, Md5Prefix.size()) != Md5Prefix) return false;
  const std::string_view salt = hash.substr(Md5Prefix.size(), SaltLength);
  const size_t dollar = Md5Prefix.size() + SaltLength;
  return AllHashChars(salt) && hash[dollar] == '$' && AllHashChars(hash.substr(dollar + 1));
}

std::string HashAdminPassword(std::string_view password) {
  // crypt wants a terminated key; an embedded zero byte would silently cut the password short.
  if (password.find('\0') != std::string_view::npos) {
    errno = 0;
    throw THashError(Reason("the password holds a zero byte"));
  }
  errno = 0;
  TSetting setting;
  setting.Text = crypt_gensalt_ra(Md5Setting, 0, nullptr, 0);
  if (setting.Text == nullptr) throw THashError(Reason("no salt could be made"));

  TWipedKey key{std::string(password)};
  TCryptData data;
  errno = 0;
  const char* result = crypt_ra(key.Text.c_str(), setting.Text, &data.Data, &data.Size);
  if (result == nullptr || result[0] == '*') throw THashError(Reason("the hash function failed"));
  std::string hash(result);
  // An empty or short salt would still give a "$1$" hash, one that equal passwords share.
  if (!IsSaltedMd5Crypt(hash) ||
      std::string_view(hash).substr(0, std::strlen(setting.Text)) != setting.Text) {
    errno = 0;
    throw THashError(Reason("the hash has an unexpected form"));
  }
  return hash;
}
