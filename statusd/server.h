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

  void Start();
  /// Stops the listeners, reads the configuration and the certificate again and listens anew;
  /// sessions and history stay. On failure the old listeners are gone and the error passes on.
  void Restart();
  void Stop();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> Impl_;
};

/// Whether the configuration (under STATUSD_ROOT) says "http server enable".
bool HttpServerEnabled();
