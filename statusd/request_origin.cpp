/*
 * Judges a request from three header values alone; a Sec-Fetch-Site that passes does not settle
 * it, as Origin is still compared.
 */
#include "request_origin.h"

#include <algorithm>
#include <cctype>

namespace {

bool SameText(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // A plain char may be negative, for which tolower is undefined.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

bool FromAnotherSite(std::string_view origin, std::string_view fetchSite, std::string_view host) {
  // "same-site" is a neighbour under the same domain: another origin all the same.
  if (!fetchSite.empty() && !SameText(fetchSite, "same-origin") && !SameText(fetchSite, "none"))
    return true;
  if (origin.empty()) return false;
  constexpr std::string_view kScheme = "https://";
  // Host "fw.example.com" needs 8 + 14 = 22 characters; "null", with 4, would make substr(8) below
  // throw.
  if (host.empty() || origin.size() != kScheme.size() + host.size()) return true;
  return !SameText(origin.substr(0, kScheme.size()), kScheme) ||
         !SameText(origin.substr(kScheme.size()), host);
}
