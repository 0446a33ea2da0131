#pragma once

#include <cstdint>
#include <string>

#include "reginfo.h"

// The maker's update server over HTTPS with libcurl: its certificate checked against the
// certificate authority the image holds (and no other), the account sent with HTTP basic
// authentication in a header built here, never on a command line or in an environment, and
// wiped when the connection goes. Only HTTPS, no redirect: the account reaches this server only.

class TUpdateServer {
 public:
  /// baseUrl is "https://HOST[:PORT]"; caFile the PEM file of the certificate authority.
  TUpdateServer(std::string baseUrl, std::string caFile, const TUpdateAccount& account);
  ~TUpdateServer();
  TUpdateServer(const TUpdateServer&) = delete;
  TUpdateServer& operator=(const TUpdateServer&) = delete;

  /// The body of GET path (at most maxBytes); TUpdateError with the operator's message for any
  /// failure: the server unreachable, its certificate wrong, the account refused, another status.
  std::string FetchText(const std::string& path, size_t maxBytes);

  /// Downloads path, a bundle of size bytes, into partialPath: from the end of what that file
  /// holds already when the server can send the rest (a Range request), else from the start.
  /// Never more than size bytes are written. TUpdateError on failure: what came is kept for the
  /// next try when the transfer was cut, the file removed when it cannot be this bundle's or the
  /// disk is full.
  void FetchBundle(const std::string& path, const std::string& partialPath, uint64_t size);

  /// The server's host (and port), for messages.
  const std::string& Host() const { return Host_; }

 private:
  std::string BaseUrl_;
  std::string Host_;
  std::string CaFile_;
  std::string User_;
  std::string AuthHeader_;
};
