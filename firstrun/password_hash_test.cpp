/*
 * Checks HashAdminPassword by hashing again through crypt_ra, and IsSaltedMd5Crypt against a table
 * of well-formed and damaged hashes. Random salts rule out fixed expected hashes, so the tests
 * look at shape, verification and difference between calls.
 */
#include "password_hash.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

namespace {

// Verifies the way the configuration's reader does: hashing again with the stored hash as the
// setting must give the stored hash back.
std::string Rehash(const std::string& password, const std::string& setting) {
  void* data = nullptr;
  int size = 0;
  const char* result = crypt_ra(password.c_str(), setting.c_str(), &data, &size);
  // The result may point into data, so it is copied before the buffer is freed; a null result
  // becomes an empty string, which equals no hash.
  std::string rehashed = result != nullptr ? result : "";
  std::free(data);
  return rehashed;
}

class HashAdminPasswordTest : public testing::TestWithParam<std::string> {};

TEST_P(HashAdminPasswordTest, SaltedMd5CryptThatVerifies) {
  const std::string& password = GetParam();
  const std::string hash = HashAdminPassword(password);
  EXPECT_TRUE(IsSaltedMd5Crypt(hash)) << hash;
  // 3 for "$1$", 8 of salt, 1 dollar sign and 22 of digest make 34, which puts the second
  // separator at index 11.
  EXPECT_EQ(hash.size(), 34u);
  EXPECT_EQ(hash.substr(0, 3), "$1$");
  EXPECT_EQ(hash[11], '$');
  EXPECT_EQ(Rehash(password, hash), hash);
  EXPECT_NE(Rehash(password + "x", hash), hash);
}

INSTANTIATE_TEST_SUITE_P(Passwords, HashAdminPasswordTest,
                         testing::Values("secret", "      ", "Pa$$w0rd with blanks",
                                         std::string(255, 'z'), "\x01\x7f\xff high"));

TEST(HashAdminPasswordTest, EqualPasswordsGetDifferentSalts) {
  std::set<std::string> hashes;
  std::set<std::string> salts;
  for (int i = 0; i < 8; ++i) {
    const std::string hash = HashAdminPassword("same password");
    hashes.insert(hash);
    // The salt is the eight characters after "$1$". Comparing it separately shows that the hashes
    // differ because of their salts.
    salts.insert(hash.substr(3, 8));
  }
  EXPECT_EQ(hashes.size(), 8u);
  EXPECT_EQ(salts.size(), 8u);
}

TEST(HashAdminPasswordTest, ZeroByteInPasswordIsRefused) {
  // The explicit length of 11 keeps the zero byte and the tail; built from the literal alone, the
  // string would end at "secret".
  EXPECT_THROW(HashAdminPassword(std::string("secret\0tail", 11)), THashError);
}

struct TShapeCase {
  std::string Hash;
  bool Expected;
};

class IsSaltedMd5CryptTest : public testing::TestWithParam<TShapeCase> {};

TEST_P(IsSaltedMd5CryptTest, Shape) {
  EXPECT_EQ(IsSaltedMd5Crypt(GetParam().Hash), GetParam().Expected) << GetParam().Hash;
}

// Several bad hashes keep the full length of 34, such as the one with a dollar sign inside the
// salt, so only the prefix, separator or character checks can turn them down.
INSTANTIATE_TEST_SUITE_P(Hashes, IsSaltedMd5CryptTest,
                         testing::Values(TShapeCase{"$1$Zt8DR2PZ$mAmg4nZRFT777jagwf6A90", true},
                                         TShapeCase{"$1$./09AZaz$./0123456789ABCDEFGHIJ", true},
                                         TShapeCase{"$1$$ysVNzQc4CTMkp5daOdZ.3/", false},
                                         TShapeCase{"$1$Zt8DR2P$mAmg4nZRFT777jagwf6A90", false},
                                         TShapeCase{"$1$Zt8DR2PZ$mAmg4nZRFT777jagwf6A9", false},
                                         TShapeCase{"$1$Zt8DR2PZ$mAmg4nZRFT777jagwf6A900", false},
                                         TShapeCase{"$1$Zt8DR2PZXmAmg4nZRFT777jagwf6A90", false},
                                         TShapeCase{"$1$Zt8D$2PZ$mAmg4nZRFT777jagwf6A90", false},
                                         TShapeCase{"$1$Zt8DR2PZ$mAmg4nZRFT777jagwf6A9$", false},
                                         TShapeCase{"$5$Zt8DR2PZ$mAmg4nZRFT777jagwf6A90", false},
                                         TShapeCase{"*0", false}, TShapeCase{"", false}));

}  // namespace
