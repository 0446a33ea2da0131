#pragma once

#include <cstdint>
#include <memory>
#include <string>

/// Where the server listens. Port 0 for the plain port leaves the redirect out.
struct TServerOptions {
  std::string ListenAddress = "0.0.0.0";
  uint16_t HttpsPort = 443;
  uint16_t HttpPort = 80;
  /// When not empty: a file whose bytes, read at every start, are served at /static like the
  /// page's own files, so that the page can be measured against a plain file of the same server.
  /// The boot services never set it.
  std::string StaticFile;
};

/// The status page: HTTPS for the administration address with the configuration disk's certificate,
/// a redirect to it on the plain port, the sampler of the ten-minute history. Start reads the
/// configuration and the certificate (under STATUSD_ROOT) and throws std::runtime_error with the
/// reason when it cannot serve.
class TStatusServer {
 public:
  explicit TStatusServer(TServerOptions options);
  ~TStatusServer();
  TStatusServer(const TStatusServer&) = delete;
  TStatusServer& operator=(const TStatusServer&) = delete;

  /// What a reload did.
  enum TReload { rlApplied, rlKept, rlSwitchedOff };

  /// Throws when the configuration has any error: the reader applies none of such a file at
  /// boot, and the page runs only on what the reader applied.
  void Start();
  /// Reads the configuration and the certificate again; sessions and history stay. A file that
  /// the reader refuses (any error), or one that cannot be read, changes nothing in the page
  /// (rlKept, with the reason on standard error). A good one that no longer says "http server
  /// enable": rlSwitchedOff, the page serves on until Stop. Otherwise the new listeners open
  /// beside the old ones before these close, so that a certificate they cannot take leaves the
  /// old ones serving (rlKept).
  TReload Reload();
  void Stop();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> Impl_;
};

/// Whether the configuration (under STATUSD_ROOT) says "http server enable" and has no error
/// (a file that the reader refuses is not applied, so it serves no page); the errors are named on
/// standard error.
bool HttpServerEnabled();
