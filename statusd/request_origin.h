#pragma once

#include <string_view>

/// Whether a request's own headers say that a page of another site sent it: Sec-Fetch-Site
/// other than "same-origin" or "none" (a browser's own navigation), or an Origin other than
/// this page's own, https and the Host the request was sent to ("null" included). A request
/// with neither header (a command-line client, an older browser) is not taken for one: what a
/// browser sends on another site's behalf always carries one of them. An empty view stands for
/// an absent header.
bool FromAnotherSite(std::string_view origin, std::string_view fetchSite, std::string_view host);
