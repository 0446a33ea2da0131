#include "request_origin.h"

#include <gtest/gtest.h>

namespace {

struct TCase {
  const char* Origin;
  const char* FetchSite;
  const char* Host;
  bool Foreign;
};

TEST(RequestOrigin, AnotherSitesRequestsAreKnownByTheirHeaders) {
  const TCase cases[] = {
      // The page's own script, as browsers send it.
      {"https://192.168.1.1", "same-origin", "192.168.1.1", false},
      {"https://192.168.1.1:8443", "same-origin", "192.168.1.1:8443", false},
      {"HTTPS://FW.example.com", "", "fw.example.com", false},
      {"", "same-origin", "192.168.1.1", false},
      // Typed, bookmarked or reloaded by the user.
      {"", "none", "192.168.1.1", false},
      // A command-line client says neither.
      {"", "", "192.168.1.1", false},
      {"", "", "", false},
      // Another site's form or script.
      {"https://evil.example", "cross-site", "192.168.1.1", true},
      {"", "cross-site", "192.168.1.1", true},
      {"https://evil.example", "", "192.168.1.1", true},
      {"https://other.example.com", "same-site", "fw.example.com", true},
      {"", "same-site", "fw.example.com", true},
      {"null", "", "192.168.1.1", true},
      {"null", "cross-site", "192.168.1.1", true},
      // The same host on another port or scheme is another origin.
      {"https://192.168.1.1:444", "", "192.168.1.1", true},
      {"http://192.168.1.1", "", "192.168.1.1", true},
      {"https://192.168.1.1", "", "192.168.1.1:8443", true},
      // A host that only begins or ends like the page's.
      {"https://192.168.1.10", "", "192.168.1.1", true},
      {"https://192.168.1.1.evil.example", "", "192.168.1.1", true},
      {"https://", "", "", true},
      {"https://192.168.1.1", "", "", true},
      // A Sec-Fetch-Site a browser may add one day is not trusted.
      {"https://192.168.1.1", "cross-origin", "192.168.1.1", true},
      // The header says same-origin but the origin is another: it is refused.
      {"https://evil.example", "same-origin", "192.168.1.1", true},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(FromAnotherSite(c.Origin, c.FetchSite, c.Host), c.Foreign)
        << "Origin '" << c.Origin << "' Sec-Fetch-Site '" << c.FetchSite << "' Host '" << c.Host
        << "'";
}

}  // namespace
