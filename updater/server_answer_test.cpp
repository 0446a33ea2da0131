/*
 * Holds the server's answer to its exact form by starting from one good text and spoiling it a
 * line at a time. WithLine swaps a single line of kGood, so the rest of the answer stays valid and
 * the expected error can come only from the changed line. Further tests call the path and address
 * checks directly with accepted and refused lists. No network is involved.
 */
#include "server_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kSha = std::string(64, 'a');
// Built from kSha, which must stay above it: constants of one file that are initialised at run
// time are set up in the order they are written.
const std::string kGood =
    "MODEL=GX-710\nVERSION=2.00.58\nBUNDLE=/bundles/GX-710/brackwall-2.00.58.raucb\n"
    "SIZE=314572800\nSHA256=" +
    kSha + "\n";

// The good answer with line n (1-based) replaced by line.
std::string WithLine(size_t n, const std::string& line) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Each line of kGood ends in a line feed, so find succeeds on every round and end + 1 is the
  // start of the next line or the end of the text.
  while (start < kGood.size()) {
    const size_t end = kGood.find('\n', start);
    lines.push_back(kGood.substr(start, end - start));
    start = end + 1;
  }
  lines[n - 1] = line;
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

TEST(ServerAnswer, ReadsTheOffer) {
  TOffer offer;
  ASSERT_EQ(ParseServerAnswer(kGood, offer), "");
  EXPECT_EQ(offer.Model, "GX-710");
  // Only the last number is stored: 2.00.58 is TVersion{58}.
  EXPECT_EQ(offer.Version, TVersion{58});
  EXPECT_EQ(offer.BundlePath, "/bundles/GX-710/brackwall-2.00.58.raucb");
  EXPECT_EQ(offer.Size, 314572800u);
  EXPECT_EQ(offer.Sha256, kSha);
}

TEST(ServerAnswer, RefusesAnythingElseNamingTheLine) {
  struct TCase {
    std::string Text;
    std::string Error;
  };
  // Some cases lie just past a limit: 33 characters for a model, a slash and 255 letters for a
  // path of 256, and 9007199254740993, which is 2^53 + 1. The size 18446744073709551617 is 2^64 +
  // 1 and would wrap to 1 in 64 bits; its twenty digits are refused before any sum is made. The
  // last case begins with a good answer, yet the total length is tested first, so its message
  // names no line.
  const std::vector<TCase> cases = {
      {"", "answer:1: MODEL= is missing"},
      {"MODEL=GX-710\n", "answer:2: VERSION= is missing"},
      {kGood.substr(0, kGood.size() - 1), "answer:5: the line has no line feed at its end"},
      {kGood + "EXTRA=1\n", "answer:6: a line after SHA256="},
      {kGood + "\n", "answer:6: a line after SHA256="},
      {"VERSION=2.00.58\n" + kGood, "answer:1: expected MODEL="},
      {WithLine(1, "model=GX-710"), "answer:1: expected MODEL="},
      {WithLine(1, "MODEL="), "answer:1: not a model name"},
      {WithLine(1, "MODEL=GX 710"), "answer:1: not a model name"},
      {WithLine(1, "MODEL=" + std::string(33, 'X')), "answer:1: not a model name"},
      {WithLine(1, "MODEL=GX-710\r"), "answer:1: not a model name"},
      {WithLine(2, "VERSION=2.00.058"), "answer:2: not a version 2.00.N"},
      {WithLine(2, "VERSION=3.00.58"), "answer:2: not a version 2.00.N"},
      {WithLine(2, "SIZE=1"), "answer:2: expected VERSION="},
      {WithLine(3, "BUNDLE=https://elsewhere.example/b.raucb"),
       "answer:3: not a bundle path on the server"},
      {WithLine(3, "BUNDLE=//elsewhere.example/b.raucb"),
       "answer:3: not a bundle path on the server"},
      {WithLine(3, "BUNDLE=/bundles/../../etc/passwd"),
       "answer:3: not a bundle path on the server"},
      {WithLine(3, "BUNDLE=/bundles/./b"), "answer:3: not a bundle path on the server"},
      {WithLine(3, "BUNDLE=/bundles/"), "answer:3: not a bundle path on the server"},
      {WithLine(3, "BUNDLE=/b?user=x"), "answer:3: not a bundle path on the server"},
      {WithLine(3, "BUNDLE=/b%2e%2e"), "answer:3: not a bundle path on the server"},
      {WithLine(3, "BUNDLE=relative/b.raucb"), "answer:3: not a bundle path on the server"},
      {WithLine(3, "BUNDLE=/" + std::string(255, 'b')),
       "answer:3: not a bundle path on the server"},
      {WithLine(4, "SIZE=0"), "answer:4: not a size in bytes"},
      {WithLine(4, "SIZE=0100"), "answer:4: not a size in bytes"},
      {WithLine(4, "SIZE=-1"), "answer:4: not a size in bytes"},
      {WithLine(4, "SIZE=1e9"), "answer:4: not a size in bytes"},
      {WithLine(4, "SIZE=9007199254740993"), "answer:4: not a size in bytes"},
      {WithLine(4, "SIZE=18446744073709551617"), "answer:4: not a size in bytes"},
      {WithLine(5, "SHA256=" + std::string(64, 'A')),
       "answer:5: not a SHA-256 in lower-case hexadecimal"},
      {WithLine(5, "SHA256=" + std::string(63, 'a')),
       "answer:5: not a SHA-256 in lower-case hexadecimal"},
      {WithLine(5, "SHA256=" + std::string(63, 'a') + "g"),
       "answer:5: not a SHA-256 in lower-case hexadecimal"},
      {kGood + std::string(kMaxAnswerBytes, '#'), "answer: larger than 4096 bytes"},
  };
  for (const TCase& c : cases) {
    TOffer offer;
    // Lines before the bad one have been parsed by the time the error comes; the mark shows that
    // none of them reaches the caller's offer.
    offer.Model = "kept";
    EXPECT_EQ(ParseServerAnswer(c.Text, offer), c.Error) << testing::PrintToString(c.Text);
    EXPECT_EQ(offer.Model, "kept");
  }
}

TEST(ServerAnswer, SizesUpToTwoToTheFiftyThird) {
  TOffer offer;
  // The two ends of the accepted range, 2^53 and 1; the table above holds their refused
  // neighbours.
  ASSERT_EQ(ParseServerAnswer(WithLine(4, "SIZE=9007199254740992"), offer), "");
  EXPECT_EQ(offer.Size, uint64_t{1} << 53);
  ASSERT_EQ(ParseServerAnswer(WithLine(4, "SIZE=1"), offer), "");
  EXPECT_EQ(offer.Size, 1u);
}

TEST(ServerAnswer, PathsStayOnTheServer) {
  for (std::string_view path :
       {"/a", "/bundles/GX-710/brackwall-2.00.58.raucb", "/a/b_c/d-e/f.g"}) {
    EXPECT_TRUE(IsServerPath(path)) << path;
  }
  // The doubled backslash is a single one in the path. The '@', ':' and '#' have a meaning in a
  // URL and could change what the joined address refers to.
  for (std::string_view path : {"", "/", "a", "/a//b", "/a/", "/..", "/a/..", "/a/.", "/a b",
                                "/a\\b", "/a@b", "/a:b", "/a#b"}) {
    EXPECT_FALSE(IsServerPath(path)) << path;
  }
}

}  // namespace

namespace {

TEST(ServerAnswer, ServerAddressesAreHttpsHostsWithAnOptionalPort) {
  // 1 and 65535 are the ends of the port range; 0 and 65536 stand in the refused list.
  for (std::string_view url :
       {"https://update.morvane.com", "https://127.0.0.1:8443", "https://a:1", "https://a:65535"}) {
    EXPECT_TRUE(IsServerUrl(url)) << url;
  }
  for (std::string_view url : {"http://update.morvane.com", "https://", "https://a/",
                               "https://a/path", "https://a:", "https://a:0", "https://a:65536",
                               "https://a:080", "https://user@a", "https://.a", "https://a..b",
                               "https://a b", "https://[::1]:443", "ftp://a", "https://a:443/x"}) {
    EXPECT_FALSE(IsServerUrl(url)) << url;
  }
}

}  // namespace
