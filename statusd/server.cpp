#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "build_settings.h"
#include "figures.h"
#include "history.h"
#include "login_throttle.h"
#include "paths.h"
#include "request_origin.h"
#include "running_config.h"
#include "screens/firmware_version.h"
#include "secrets.h"
#include "sessions.h"
#include "site_files.h"
#include "status_json.h"
#include "util/file_io.h"

extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::string_view kCookieName = "statusd_session";
constexpr std::string_view kTokenHeader = "X-Statusd-Token";
constexpr size_t kMaxBody = 1024;
constexpr size_t kMaxPassword = 512;

const char* const kSecurityHeaders[][2] = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
     "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

void Log(const std::string& line) {
  std::string text = "statusd: " + line + "\n";
  WriteAll(STDERR_FILENO, text.data(), text.size());
}

std::string AddressText(uint32_t address) {
  in_addr a{htonl(address)};
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// The client's IPv4 address in host order; the listeners are IPv4 only.
std::optional<uint32_t> ClientAddress(const sockaddr* address) {
  if (address == nullptr || address->sa_family != AF_INET) return std::nullopt;
  sockaddr_in in{};
  std::memcpy(&in, address, sizeof in);
  return ntohl(in.sin_addr.s_addr);
}

std::string ReadRequired(const std::string& path) {
  try {
    return ReadWholeFile(path);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(error.what());
  }
}

// What one request gathers over the handler's calls.
struct TRequest {
  MHD_PostProcessor* Post = nullptr;
  size_t BodyBytes = 0;
  bool TooLarge = false;
  // A body with no password field, or with two, is no try at a password: it is refused before
  // it could count as a wrong one.
  int Passwords = 0;
  std::string Password;
  ~TRequest() {
    if (Post != nullptr) MHD_destroy_post_processor(Post);
    Wipe(Password);
  }
};

MHD_Result KeepField(void* cls, MHD_ValueKind, const char* key, const char*, const char*,
                     const char*, const char* data, uint64_t offset, size_t size) {
  auto* request = static_cast<TRequest*>(cls);
  if (std::strcmp(key, "password") == 0) {
    // A field's value may come in pieces: only its first begins at offset 0.
    if (offset == 0) ++request->Passwords;
    if (request->Password.size() + size > kMaxPassword) {
      request->TooLarge = true;
      return MHD_NO;
    }
    request->Password.append(data, size);
  }
  return MHD_YES;
}

// One generation of the two listeners with the certificate they serve; the key stays in memory
// only as long as they do.
struct TListeners {
  std::string Certificate;
  std::string Key;
  MHD_Daemon* Https = nullptr;
  MHD_Daemon* Http = nullptr;
  TListeners() = default;
  TListeners(const TListeners&) = delete;
  TListeners& operator=(const TListeners&) = delete;
  ~TListeners() {
    if (Https != nullptr) MHD_stop_daemon(Https);
    if (Http != nullptr) MHD_stop_daemon(Http);
    Wipe(Key);
  }
};

// What a reading of the files gives, before any of it is put to use.
struct TLoaded {
  TRunningConfig Config;
  std::unique_ptr<TListeners> Listeners = std::make_unique<TListeners>();
  std::shared_ptr<const std::string> StaticBody = std::make_shared<const std::string>();
};

enum TRead { rdGood, rdErrors, rdNotEnabled, rdUnusable };

std::string ConfigPath() { return StatusPath("/mnt/quarra/config"); }

}  // namespace

struct TStatusServer::TImpl {
  TServerOptions Options;
  std::mutex Mutex;
  std::condition_variable Wake;
  bool Stopping = false;
  TSessions Sessions{[] { return RandomHex(32); }};
  TLoginThrottle Throttle;
  THistory History;
  TFigureReader Figures;
  int64_t Seq = 0;
  bool Sampling = false;
  // What the page runs on; Mutex guards them, as requests of two generations of listeners may
  // read them during a reload.
  TRunningConfig Config;
  TAddressRange Admin;
  std::shared_ptr<const std::string> StaticBody;
  std::unique_ptr<TListeners> Listeners;
  // The page's budget of checks is spent: said once in the journal, not at every refusal.
  bool PageLimitLogged = false;
  std::thread Sampler;

  // ---- configuration ----

  // The configuration is taken only when the shared parser finds no error in it, which is
  // exactly when the reader applies it: a file that the reader refuses must not change the
  // address or the password of the page while the filter and the rest of the box run the old.
  TRead Read(TLoaded& loaded, std::string& reason) {
    const std::string path = ConfigPath();
    try {
      loaded.Config = ReadRunningConfig(ReadRequired(path));
      for (const std::string& error : loaded.Config.Errors) Log(error);
      if (!loaded.Config.Errors.empty()) {
        reason = path + ": the configuration has errors, which the reader refuses";
        return rdErrors;
      }
      if (!loaded.Config.HttpEnabled) {
        reason = path + ": the http server is not enabled";
        return rdNotEnabled;
      }
      if (!loaded.Config.Admin) {
        reason = path + ": no valid administration address on the http line";
        return rdUnusable;
      }
      loaded.Listeners->Certificate = ReadRequired(StatusPath("/mnt/quarra/tls/https.crt"));
      loaded.Listeners->Key = ReadRequired(StatusPath("/mnt/quarra/tls/https.key"));
      if (!Options.StaticFile.empty())
        loaded.StaticBody = std::make_shared<const std::string>(ReadRequired(Options.StaticFile));
    } catch (const std::runtime_error& error) {
      reason = error.what();
      return rdUnusable;
    }
    return rdGood;
  }

  // The new generation's listeners are opened while the old one still serves (the sockets
  // share their ports), so that the page never goes away for a reload that cannot be served.
  void Use(TLoaded& loaded) {
    OpenListeners(*loaded.Listeners);
    std::unique_ptr<TListeners> old;
    {
      std::lock_guard lock(Mutex);
      Admin = *loaded.Config.Admin;
      Config = std::move(loaded.Config);
      StaticBody = std::move(loaded.StaticBody);
      old = std::move(Listeners);
      Listeners = std::move(loaded.Listeners);
    }
    // Stopped unlocked: its connections' handlers still take the lock on their way out.
    old.reset();
  }

  // ---- listeners ----

  static MHD_Result Accept(void* cls, const sockaddr* address, socklen_t) {
    auto* self = static_cast<TImpl*>(cls);
    // Runs before any request is read, on both ports, so even the redirect is only for the
    // administration range. A client without an IPv4 address is turned away.
    std::optional<uint32_t> client = ClientAddress(address);
    std::lock_guard lock(self->Mutex);
    return client && self->Admin.Contains(*client) ? MHD_YES : MHD_NO;
  }

  MHD_Daemon* Listen(uint16_t port, bool tls, TListeners& listeners) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, Options.ListenAddress.c_str(), &address.sin_addr) != 1)
      throw std::runtime_error("not an IPv4 address to listen on: " + Options.ListenAddress);
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL;
    if (tls) flags |= MHD_USE_TLS;
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_SOCK_ADDR, 0, &address},
        // A browser opens a handful of connections; a client that opens more waits for them.
        {MHD_OPTION_CONNECTION_LIMIT, 64, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, 24, nullptr},
        // An idle connection goes after 15 s; a request's header must fit in 16 KiB.
        {MHD_OPTION_CONNECTION_TIMEOUT, 15, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, 16 * 1024, nullptr},
        {MHD_OPTION_LISTENING_ADDRESS_REUSE, 1, nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Completed), this},
    };
    if (tls) {
      options.push_back(
          {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(listeners.Certificate.c_str())});
      options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(listeners.Key.c_str())});
      options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0,
                         const_cast<char*>("NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2")});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    MHD_AccessHandlerCallback handler = tls ? &HandleHttps : &HandleHttp;
    MHD_Daemon* daemon = MHD_start_daemon(flags, 0, &Accept, this, handler, this, MHD_OPTION_ARRAY,
                                          options.data(), MHD_OPTION_END);
    if (daemon == nullptr)
      throw std::runtime_error((tls ? "cannot serve https on " : "cannot serve http on ") +
                               Options.ListenAddress + ":" + std::to_string(port));
    return daemon;
  }

  void OpenListeners(TListeners& listeners) {
    listeners.Https = Listen(Options.HttpsPort, true, listeners);
    if (Options.HttpPort != 0) listeners.Http = Listen(Options.HttpPort, false, listeners);
    Log("serving https on " + Options.ListenAddress + ":" + std::to_string(Options.HttpsPort) +
        " for the administration address");
  }

  static void Completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    // The one place a TRequest is deleted, also for requests broken off midway. The state is null
    // when the handler was never called, and deleting null does nothing.
    delete static_cast<TRequest*>(*state);
    *state = nullptr;
  }

  // ---- the sampler ----

  // Samples are taken only while a session lives: with nobody logged in the server has no timer
  // of its own. The plots therefore begin at the first login.
  void SampleLoop() {
    std::unique_lock lock(Mutex);
    while (!Stopping) {
      Wake.wait(lock, [this] { return Stopping || Sessions.AnyLive(TClock::now()); });
      if (Stopping) break;
      History.Clear();
      Figures.Restart();
      Sampling = true;
      auto next = TClock::now() + std::chrono::seconds(1);
      while (!Stopping) {
        // True only when Stopping is set: a login's notify wakes the thread, which finds it false
        // and waits on until next.
        if (Wake.wait_until(lock, next, [this] { return Stopping; })) break;
        History.Add(Figures.Take(++Seq));
        const auto now = TClock::now();
        next += std::chrono::seconds(1);
        // Deadlines advance by whole seconds, so the time a sample takes does not add up. After a
        // delay the missed ones are skipped: due at 10.0 but done at 12.3, next would be 11.0 and
        // becomes 13.3.
        if (next < now) next = now + std::chrono::seconds(1);
        // After a logout or expiry the sampler thus stops at its next tick, up to about a second
        // later.
        if (!Sessions.AnyLive(now)) break;
      }
      Sampling = false;
      History.Clear();
    }
  }

  // ---- responses ----

  static MHD_Result Send(MHD_Connection* connection, unsigned status, std::string_view body,
                         std::string_view type,
                         const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    // The copy lets callers pass temporaries and lets StaticBody be replaced later. Queuing takes
    // its own reference to the response, so destroying it below only gives up this one.
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, "Content-Type", std::string(type).c_str());
    for (const auto& header : kSecurityHeaders)
      MHD_add_response_header(response, header[0], header[1]);
    for (const auto& [name, value] : headers)
      MHD_add_response_header(response, name.c_str(), value.c_str());
    MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
  }

  static MHD_Result SendJson(MHD_Connection* connection, unsigned status, std::string_view body,
                             const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return Send(connection, status, body, "application/json", headers);
  }

  static MHD_Result Error(MHD_Connection* connection, unsigned status, std::string_view message) {
    // The message goes in without JSON escaping, so it must hold no quote, backslash or control
    // character; the callers pass fixed texts.
    std::string body = "{\"error\":\"" + std::string(message) + "\"}";
    return SendJson(connection, status, body);
  }

  static std::string_view Header(MHD_Connection* connection, MHD_ValueKind kind, const char* name) {
    // The view points into the connection's memory and holds only while the request is being
    // handled. A missing value and an empty one look alike.
    const char* value = MHD_lookup_connection_value(connection, kind, name);
    return value != nullptr ? value : "";
  }

  // ---- the plain port ----

  static MHD_Result HandleHttp(void* cls, MHD_Connection* connection, const char*, const char*,
                               const char*, const char*, size_t* uploadSize, void** state) {
    auto* self = static_cast<TImpl*>(cls);
    // The first call brings only the headers. Returning MHD_YES without a response asks for the
    // next call, and the non-null state marks that this one has been.
    if (*state == nullptr) {
      *state = new TRequest;
      return MHD_YES;
    }
    // A body is not wanted here: it is dropped unread and the answer is the redirect.
    if (*uploadSize != 0) {
      *uploadSize = 0;
      return MHD_YES;
    }
    // The redirect names the address the client reached, never a name the client chose.
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    std::string host = "localhost";
    if (info != nullptr) {
      sockaddr_in local{};
      socklen_t length = sizeof local;
      if (getsockname(info->connect_fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
          local.sin_family == AF_INET)
        host = AddressText(ntohl(local.sin_addr.s_addr));
    }
    std::string location = "https://" + host;
    if (self->Options.HttpsPort != 443) location += ":" + std::to_string(self->Options.HttpsPort);
    location += "/";
    return Send(connection, MHD_HTTP_MOVED_PERMANENTLY, "", "text/plain", {{"Location", location}});
  }

  // ---- the page ----

  static MHD_Result HandleHttps(void* cls, MHD_Connection* connection, const char* url,
                                const char* method, const char*, const char* uploadData,
                                size_t* uploadSize, void** state) {
    auto* self = static_cast<TImpl*>(cls);
    const std::string_view path = url;
    const std::string_view verb = method;
    auto* request = static_cast<TRequest*>(*state);
    if (request == nullptr) {
      request = new TRequest;
      *state = request;
      // A body that announces itself too large is refused before a byte of it is read.
      std::string_view length = Header(connection, MHD_HEADER_KIND, "Content-Length");
      uint64_t announced = 0;
      if (!length.empty()) {
        auto [end, error] =
            std::from_chars(length.data(), length.data() + length.size(), announced);
        if (error != std::errc() || end != length.data() + length.size() || announced > kMaxBody)
          return Error(connection, MHD_HTTP_CONTENT_TOO_LARGE, "request body too large");
      }
      // A browser sends another site's form or script here with the administrator's address
      // and cookie; what it says of where the request comes from stops it before it counts,
      // as a wrong password or as anything else.
      if (verb != "GET" && verb != "HEAD" &&
          FromAnotherSite(Header(connection, MHD_HEADER_KIND, "Origin"),
                          Header(connection, MHD_HEADER_KIND, "Sec-Fetch-Site"),
                          Header(connection, MHD_HEADER_KIND, "Host"))) {
        Log("a request of another site refused from " +
            AddressText(self->Client(connection).value_or(0)));
        return Error(connection, MHD_HTTP_FORBIDDEN, "request from another site");
      }
      if (verb == "POST" && path == "/login") {
        request->Post = MHD_create_post_processor(connection, 512, &KeepField, request);
      }
      return MHD_YES;
    }
    if (*uploadSize != 0) {
      request->BodyBytes += *uploadSize;
      if (request->BodyBytes > kMaxBody) request->TooLarge = true;
      if (request->Post != nullptr && !request->TooLarge)
        MHD_post_process(request->Post, uploadData, *uploadSize);
      *uploadSize = 0;
      return MHD_YES;
    }
    if (request->TooLarge)
      return Error(connection, MHD_HTTP_CONTENT_TOO_LARGE, "request body too large");
    return self->Route(connection, path, verb, *request);
  }

  std::optional<uint32_t> Client(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return info != nullptr ? ClientAddress(info->client_addr) : std::nullopt;
  }

  MHD_Result Route(MHD_Connection* connection, std::string_view path, std::string_view verb,
                   TRequest& request) {
    const bool get = verb == "GET" || verb == "HEAD";
    if (const TSiteFile* file = FindSiteFile(path)) {
      if (!get) return Error(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed");
      return Send(connection, MHD_HTTP_OK, file->Body, file->ContentType);
    }
    if (!Options.StaticFile.empty() && path == "/static") {
      if (!get) return Error(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed");
      std::shared_ptr<const std::string> body;
      {
        std::lock_guard lock(Mutex);
        body = StaticBody;
      }
      return Send(connection, MHD_HTTP_OK, *body, "application/octet-stream");
    }
    if (path == "/login") {
      if (verb != "POST")
        return Error(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed");
      return Login(connection, request);
    }
    const bool api = path == "/api/info" || path == "/api/status";
    const bool change = path == "/logout" || path == "/reboot";
    if (!api && !change) return Error(connection, MHD_HTTP_NOT_FOUND, "not found");
    if (api && !get) return Error(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed");
    if (change && verb != "POST")
      return Error(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed");

    std::unique_lock lock(Mutex);
    std::optional<TSessions::TSession> session = Sessions.Touch(
        Header(connection, MHD_COOKIE_KIND, std::string(kCookieName).c_str()), TClock::now());
    if (!session) return Error(connection, MHD_HTTP_UNAUTHORIZED, "not logged in");
    if (change &&
        !SameSecret(Header(connection, MHD_HEADER_KIND, std::string(kTokenHeader).c_str()),
                    session->Token))
      return Error(connection, MHD_HTTP_FORBIDDEN, "wrong token");

    if (path == "/api/status") {
      int64_t since = -1;
      std::string_view text = Header(connection, MHD_GET_ARGUMENT_KIND, "since");
      if (!text.empty()) {
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), since);
        if (error != std::errc() || end != text.data() + text.size())
          return Error(connection, MHD_HTTP_BAD_REQUEST, "bad since");
      }
      struct sysinfo system {};
      const int64_t uptime = sysinfo(&system) == 0 ? system.uptime : 0;
      std::string body =
          StatusJson(uptime, Sampling, Seq, Figures.Addresses(), History.After(since));
      lock.unlock();
      return SendJson(connection, MHD_HTTP_OK, body);
    }
    if (path == "/api/info") {
      TBoxInfo info;
      info.Model = "GX-710";
      info.Product = "Morvane GX-710";
      info.Firmware = ReadFirmwareVersion();
      info.HostName = Config.HostName;
      if (!Config.DomainName.empty()) info.HostName += "." + Config.DomainName;
      info.SupportWebAddress = SupportWebAddress;
      info.SupportPhone = SupportPhone;
      info.Config = Config.Shown;
      info.ConfigErrors = Config.Errors;
      info.Configured = Config.Interfaces;
      info.Token = session->Token;
      std::string body = InfoJson(info);
      lock.unlock();
      return SendJson(connection, MHD_HTTP_OK, body);
    }
    if (path == "/logout") {
      Sessions.End(session->Id);
      lock.unlock();
      Log("logout from " + AddressText(Client(connection).value_or(0)));
      return SendJson(
          connection, MHD_HTTP_OK, "{\"ok\":true}",
          {{"Set-Cookie", std::string(kCookieName) + "=; Path=/; Max-Age=0; Secure; HttpOnly; "
                                                     "SameSite=Strict"}});
    }
    lock.unlock();
    return Reboot(connection);
  }

  MHD_Result Login(MHD_Connection* connection, TRequest& request) {
    // Only a form's one password field is a try (the page's own form sends it so); a body that
    // the post processor does not read (another type) has none.
    if (request.Post == nullptr || request.Passwords != 1 || request.Password.empty())
      return Error(connection, MHD_HTTP_BAD_REQUEST, "no password");
    const uint32_t client = Client(connection).value_or(0);
    std::unique_lock lock(Mutex);
    const auto now = TClock::now();
    // Booked before the check, so that checks that run at the same time all count.
    const std::chrono::seconds wait = Throttle.Admit(client, now);
    if (wait.count() > 0) {
      if (Throttle.PageWaitLeft(now).count() > 0 && !PageLimitLogged) {
        PageLimitLogged = true;
        Log("too many wrong passwords for the page: no password is checked for " +
            std::to_string(Throttle.PageWaitLeft(now).count()) + " s");
      }
      std::string seconds = std::to_string(wait.count());
      return SendJson(connection, MHD_HTTP_TOO_MANY_REQUESTS,
                      "{\"error\":\"too many wrong passwords\",\"retryAfter\":" + seconds + "}",
                      {{"Retry-After", seconds}});
    }
    PageLimitLogged = false;
    const std::string hash = Config.AdminHash;
    lock.unlock();
    const bool right = PasswordMatches(request.Password, hash);
    Wipe(request.Password);
    lock.lock();
    if (!right) {
      const std::chrono::seconds next = Throttle.WaitLeft(client, TClock::now());
      lock.unlock();
      Log("wrong password from " + AddressText(client));
      std::string body =
          "{\"error\":\"wrong password\",\"retryAfter\":" + std::to_string(next.count()) + "}";
      return SendJson(connection, MHD_HTTP_FORBIDDEN, body);
    }
    Throttle.Succeeded(client);
    TSessions::TSession session = Sessions.Start(TClock::now());
    lock.unlock();
    Wake.notify_all();
    Log("login from " + AddressText(client));
    const auto maxAge = std::chrono::duration_cast<std::chrono::seconds>(TSessions::kLifetime);
    return SendJson(connection, MHD_HTTP_OK, "{\"ok\":true}",
                    {{"Set-Cookie", std::string(kCookieName) + "=" + session.Id +
                                        "; Path=/; Max-Age=" + std::to_string(maxAge.count()) +
                                        "; Secure; HttpOnly; SameSite=Strict"}});
  }

  // Like the panel's confirmed reboot, but the server waits for the program's answer, so that
  // the page says whether the reboot was accepted instead of claiming it.
  MHD_Result Reboot(MHD_Connection* connection) {
    const std::string program = StatusPath("/sbin/reboot");
    Log("reboot requested from " + AddressText(Client(connection).value_or(0)));
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawn returns its error number and does not set errno, so error is what the log line
    // explains.
    int error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    int status = 0;
    if (error == 0) {
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (error != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      Log("reboot failed: " + program +
          (error != 0 ? std::string(": ") + std::strerror(error)
                      : std::string(" did not succeed")));
      return Error(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "reboot failed");
    }
    return SendJson(connection, MHD_HTTP_ACCEPTED, "{\"ok\":true,\"message\":\"Rebooting...\"}");
  }
};

TStatusServer::TStatusServer(TServerOptions options) : Impl_(std::make_unique<TImpl>()) {
  Impl_->Options = std::move(options);
}

TStatusServer::~TStatusServer() { Stop(); }

void TStatusServer::Start() {
  TLoaded loaded;
  std::string reason;
  switch (Impl_->Read(loaded, reason)) {
    case rdGood:
      break;
    case rdErrors:
      // The reader's boot leaves the servers off for such a file.
      throw std::runtime_error(reason + ": the http server is not enabled");
    case rdNotEnabled:
    case rdUnusable:
      throw std::runtime_error(reason);
  }
  Impl_->Use(loaded);
  Impl_->Sampler = std::thread([this] { Impl_->SampleLoop(); });
}

TStatusServer::TReload TStatusServer::Reload() {
  TLoaded loaded;
  std::string reason;
  switch (Impl_->Read(loaded, reason)) {
    case rdGood:
      break;
    case rdNotEnabled:
      Log(reason + ": the page stops");
      return rlSwitchedOff;
    case rdErrors:
    case rdUnusable:
      Log(reason + ": the page runs on as it was");
      return rlKept;
  }
  try {
    Impl_->Use(loaded);
  } catch (const std::runtime_error& error) {
    Log(std::string(error.what()) + ": the page runs on as it was");
    return rlKept;
  }
  return rlApplied;
}

void TStatusServer::Stop() {
  {
    std::unique_ptr<TListeners> listeners;
    {
      std::lock_guard lock(Impl_->Mutex);
      listeners = std::move(Impl_->Listeners);
    }
  }
  {
    std::lock_guard lock(Impl_->Mutex);
    Impl_->Stopping = true;
  }
  Impl_->Wake.notify_all();
  if (Impl_->Sampler.joinable()) Impl_->Sampler.join();
}

bool HttpServerEnabled() {
  const TRunningConfig config = ReadRunningConfig(ReadRequired(ConfigPath()));
  for (const std::string& error : config.Errors) Log(error);
  if (!config.Errors.empty())
    Log(ConfigPath() + ": the configuration has errors, which the reader refuses");
  return config.HttpEnabled && config.Errors.empty();
}
