/*
 * Fetches short texts and firmware bundles from the update server over HTTPS with libcurl and
 * reports failures as TUpdateError. FetchText and FetchBundle fill a TTransfer, Perform runs it,
 * and OnHeader and OnBody record in it what arrives. To stop a transfer OnBody sets a mark and
 * returns 0; the fetching method reads the marks afterwards and chooses the message. A bundle goes
 * into a partial file whose length is the only state carried from one run to the next. Its length
 * is checked here, its checksum is not.
 */
#include "update_server.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "download_plan.h"
#include "update_error.h"
#include "util/file_io.h"
#include "util/wipe.h"

namespace {

// A stalled transfer ends after a minute below 100 bytes a second rather than hang the timer's
// run for ever; a connection gets half a minute.
constexpr long kConnectSeconds = 30;
constexpr long kLowSpeedBytes = 100;
constexpr long kLowSpeedSeconds = 60;
// The limit for a whole text answer. A bundle has no such limit, since its time depends on the
// line; only the stall rule ends it.
constexpr long kAnswerSeconds = 120;

struct TCurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// The header list holds the account: its texts are wiped before libcurl frees them.
struct TWipedHeaders {
  curl_slist* List = nullptr;
  ~TWipedHeaders() {
    for (curl_slist* node = List; node != nullptr; node = node->next) {
      // A plain memset just before the memory is freed may be dropped by the compiler as useless;
      // explicit_bzero is not.
      explicit_bzero(node->data, std::strlen(node->data));
    }
    curl_slist_free_all(List);
  }
};

// Base64 can be turned back by anyone, so the returned header is as secret as the password. The
// caller has to wipe it, as ~TUpdateServer does.
std::string BasicCredentials(const TUpdateAccount& account) {
  TWipedText joined{account.User + ":" + account.Password};
  TWipedText encoded;
  // Base64 writes four characters for each three bytes begun, and EVP_EncodeBlock adds a NUL. For
  // "a:bcd", five bytes, that is 4 * ((5 + 2) / 3) + 1 = 9; the returned length is 8, without the
  // NUL.
  encoded.Text.resize(4 * ((joined.Text.size() + 2) / 3) + 1);
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.Text.data()),
                                     reinterpret_cast<const unsigned char*>(joined.Text.data()),
                                     static_cast<int>(joined.Text.size()));
  std::string header = "Authorization: Basic ";
  // Room is made before the secret goes in: if append had to grow the string, the old buffer could
  // be freed with part of the credentials in it.
  header.reserve(header.size() + static_cast<size_t>(length) + 1);
  header.append(encoded.Text.data(), static_cast<size_t>(length));
  return header;
}

std::string HostOf(const std::string& baseUrl) {
  constexpr std::string_view kScheme = "https://";
  return baseUrl.rfind(kScheme, 0) == 0 ? baseUrl.substr(kScheme.size()) : baseUrl;
}

std::string Plural(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// One request and its outcome, shared by the fetching method, Perform and the two callbacks.
// Either Text is set or Fd is 0 or more, and the callbacks tell a text from a bundle by that.
struct TTransfer {
  std::string Path;
  CURL* Curl = nullptr;
  char ErrorBuffer[CURL_ERROR_SIZE] = {};
  // Stays 0 when no HTTP answer came at all; the fetching methods then go by Code.
  long Status = 0;
  bool StatusKnown = false;
  std::optional<TContentRange> Range;
  // A text's body.
  std::string* Text = nullptr;
  size_t MaxText = 0;
  bool TooLong = false;
  // A bundle's file.
  int Fd = -1;
  // Offset is what the file held before this transfer, Written what this transfer added; their sum
  // is the file's length. A restart from the beginning sets Offset to 0.
  uint64_t Offset = 0;
  uint64_t Size = 0;
  uint64_t Written = 0;
  bool Overflow = false;
  bool BadRange = false;
  int WriteError = 0;
  CURLcode Code = CURLE_OK;
};

size_t OnHeader(char* data, size_t one, size_t count, void* user);
size_t OnBody(char* data, size_t one, size_t count, void* user);
void Perform(TTransfer& transfer, const std::string& baseUrl, const std::string& caFile,
             const std::string& authHeader);

}  // namespace

// Host_ reads the member, not the parameter, which is already moved from. Members are initialised
// in the order of their declaration, so BaseUrl_ must be declared before Host_.
TUpdateServer::TUpdateServer(std::string baseUrl, std::string caFile, const TUpdateAccount& account)
    : BaseUrl_(std::move(baseUrl)),
      Host_(HostOf(BaseUrl_)),
      CaFile_(std::move(caFile)),
      User_(account.User),
      AuthHeader_(BasicCredentials(account)) {}

TUpdateServer::~TUpdateServer() { Wipe(AuthHeader_); }

namespace {

void Perform(TTransfer& transfer, const std::string& baseUrl, const std::string& caFile,
             const std::string& authHeader) {
  // Tested before libcurl starts, so that an unreadable file is reported with the system's reason
  // and no connection is tried.
  if (access(caFile.c_str(), R_OK) != 0) {
    throw TUpdateError("the maker's certificate authority " + caFile +
                       " cannot be read: " + std::strerror(errno));
  }
  std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
  if (!curl) throw TUpdateError("cannot start an HTTPS transfer (libcurl)");
  CURL* c = curl.get();
  transfer.Curl = c;
  // libcurl keeps a pointer to this list and makes no copy, so the list must live until the
  // transfer is over. Its destructor also runs when a throw leaves the function.
  TWipedHeaders headers;
  headers.List = curl_slist_append(nullptr, authHeader.c_str());
  // Going on without the list would send the request without the account.
  if (headers.List == nullptr) throw TUpdateError("cannot start an HTTPS transfer (libcurl)");
  const std::string url = baseUrl + transfer.Path;
  const std::string range = std::to_string(transfer.Offset) + "-";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // A redirect counts as the answer itself: a 302 reaches the fetching method as its status and
  // becomes an error.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // The image's authority and no other: not the system's store, no proxy from the environment.
  curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(c, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate names this host; the peer check alone would accept a
  // certificate that the authority signed for another one.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // This sets the lowest version; newer ones may still be agreed on.
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.List);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "quarra-update/2.0");
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  // The buffer belongs to the caller's TTransfer, so the text can still be read after the handle
  // is gone.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, transfer.ErrorBuffer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  // A range is asked for only when bytes are kept: an offset of 1000 sends "1000-", from byte 1000
  // to the end. A fresh download sends a plain request.
  if (transfer.Text != nullptr) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT, kAnswerSeconds);
  } else if (transfer.Offset > 0) {
    curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
  }
  transfer.Code = curl_easy_perform(c);
  // OnBody reads the status with the first piece of a body; an answer without a body never calls
  // it, so the status is fetched here.
  if (!transfer.StatusKnown) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &transfer.Status);
  // The handle is freed on return, and the pointer would be left dangling.
  transfer.Curl = nullptr;
}

size_t OnHeader(char* data, size_t one, size_t count, void* user) {
  auto& transfer = *static_cast<TTransfer*>(user);
  const size_t size = one * count;
  std::string_view line(data, size);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Each response's headers begin with its status line: only the last response's range counts.
  if (line.substr(0, 5) == "HTTP/") transfer.Range.reset();
  constexpr std::string_view kName = "content-range:";
  // Header names have no fixed case, and HTTP/2 sends them in lower case. The length test comes
  // first because the line has no closing NUL to stop the comparison.
  if (line.size() > kName.size() && strncasecmp(line.data(), kName.data(), kName.size()) == 0) {
    std::string_view value = line.substr(kName.size());
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    transfer.Range = ParseContentRange(value);
  }
  return size;
}

size_t OnBody(char* data, size_t one, size_t count, void* user) {
  auto& transfer = *static_cast<TTransfer*>(user);
  const size_t size = one * count;
  // Done once, with the first piece of the body, so that an unfit answer is stopped before a byte
  // of it reaches the file.
  if (!transfer.StatusKnown) {
    curl_easy_getinfo(transfer.Curl, CURLINFO_RESPONSE_CODE, &transfer.Status);
    transfer.StatusKnown = true;
    if (transfer.Fd >= 0 && transfer.Status == 206) {
      const std::optional<TContentRange>& range = transfer.Range;
      // The part must begin exactly where the file ends. With 1000 bytes kept, a part from 900
      // would repeat bytes and one from 1100 would leave some out. A total is compared only if the
      // server names one.
      if (!range || range->First != transfer.Offset ||
          (range->Total && *range->Total != transfer.Size)) {
        transfer.BadRange = true;
        return 0;
      }
    } else if (transfer.Fd >= 0 && transfer.Status == 200 && transfer.Offset > 0) {
      // The server sends the whole bundle again: it starts over.
      if (ftruncate(transfer.Fd, 0) != 0 || lseek(transfer.Fd, 0, SEEK_SET) != 0) {
        transfer.WriteError = errno;
        return 0;
      }
      transfer.Offset = 0;
    }
  }
  const bool toFile = transfer.Fd >= 0 && (transfer.Status == 200 || transfer.Status == 206);
  if (!toFile) {
    if (transfer.Text == nullptr) return size;  // an error page: its status says it all
    // Tested before appending, so the text does not grow past MaxText.
    if (transfer.Text->size() + size > transfer.MaxText) {
      transfer.TooLong = true;
      return 0;
    }
    transfer.Text->append(data, size);
    return size;
  }
  // Tested before writing, so the file does not grow past the announced size. With 600 bytes kept,
  // 300 written and a size of 1000, a piece of 200 would make 1100 and is dropped whole.
  if (transfer.Offset + transfer.Written + size > transfer.Size) {
    transfer.Overflow = true;
    return 0;
  }
  if (!WriteAll(transfer.Fd, data, size)) {
    transfer.WriteError = errno;
    return 0;
  }
  transfer.Written += size;
  return size;
}

// The operator's message for a transfer that did not reach an HTTP answer.
std::string ConnectionFailure(const TTransfer& transfer, const std::string& host,
                              const std::string& caFile) {
  // libcurl's buffer names the particular case but can stay empty; the general text for the code
  // then takes its place.
  const std::string detail =
      transfer.ErrorBuffer[0] != '\0' ? transfer.ErrorBuffer : curl_easy_strerror(transfer.Code);
  switch (transfer.Code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "the update server " + host +
             " cannot be found (its name does not resolve): check the name server and the "
             "outside connection";
    case CURLE_COULDNT_CONNECT:
      return "the update server " + host + " cannot be reached: " + detail;
    case CURLE_OPERATION_TIMEDOUT:
      return "the update server " + host + " did not answer in time: " + detail;
    case CURLE_PEER_FAILED_VERIFICATION:
      return "the update server " + host +
             " is not the maker's: its certificate is not one that the maker's certificate "
             "authority signed for it (" +
             detail + ")";
    case CURLE_SSL_CACERT_BADFILE:
      return "the maker's certificate authority " + caFile + " cannot be read: " + detail;
    default:
      return "the connection to the update server " + host + " failed: " + detail;
  }
}

// Messages about the login name the account, the others name the path; the password is in none.
std::string StatusFailure(long status, const std::string& host, const std::string& user,
                          const std::string& path) {
  switch (status) {
    case 401:
      return "the update server " + host + " refused the update account \"" + user +
             "\" (HTTP 401): check its user name and password";
    case 403:
      return "the update server " + host + " does not let the account \"" + user +
             "\" fetch updates (HTTP 403)";
    case 404:
      return "the update server " + host + " has nothing at " + path + " (HTTP 404)";
    default:
      return "the update server " + host + " answered HTTP " + std::to_string(status) + " for " +
             path;
  }
}

}  // namespace

std::string TUpdateServer::FetchText(const std::string& path, size_t maxBytes) {
  std::string body;
  TTransfer transfer;
  transfer.Path = path;
  transfer.Text = &body;
  transfer.MaxText = maxBytes;
  Perform(transfer, BaseUrl_, CaFile_, AuthHeader_);
  // The order matters: stopping in OnBody makes libcurl report a write error, which would
  // otherwise read as a failed connection. An HTTP error, in turn, is a successful transfer for
  // libcurl, so the status has to be looked at separately.
  if (transfer.TooLong) {
    throw TUpdateError("the update server's answer to " + path + " is longer than " +
                       Plural(maxBytes));
  }
  if (transfer.Status != 0 && transfer.Status != 200) {
    throw TUpdateError(StatusFailure(transfer.Status, Host_, User_, path));
  }
  if (transfer.Code != CURLE_OK) throw TUpdateError(ConnectionFailure(transfer, Host_, CaFile_));
  return body;
}

// Returns normally only when the partial file holds size bytes. After a cut or a refused request
// the file stays for the next try; after a write error or an answer that does not fit it, it is
// removed.
void TUpdateServer::FetchBundle(const std::string& path, const std::string& partialPath,
                                uint64_t size) {
  // There is no O_TRUNC, because what an earlier run left is to be continued.
  TFileDescriptor file(open(partialPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (!file.IsOpen()) {
    throw TUpdateError("cannot write " + partialPath + ": " + std::strerror(errno));
  }
  // Seeking to the end gives the kept length and also puts the position where the next bytes
  // belong.
  const off_t kept = lseek(file.Get(), 0, SEEK_END);
  if (kept < 0) throw TUpdateError("cannot read " + partialPath + ": " + std::strerror(errno));
  TTransfer transfer;
  transfer.Path = path;
  transfer.Fd = file.Get();
  transfer.Size = size;
  // The code relies on getting either the kept length or 0: any other offset would not match the
  // file, which is emptied whenever the two differ.
  transfer.Offset = ResumeOffset(static_cast<uint64_t>(kept), size);
  if (transfer.Offset != static_cast<uint64_t>(kept) &&
      (ftruncate(file.Get(), 0) != 0 || lseek(file.Get(), 0, SEEK_SET) != 0)) {
    throw TUpdateError("cannot write " + partialPath + ": " + std::strerror(errno));
  }
  if (transfer.Offset == size) return;  // whole already; the checksum decides
  Perform(transfer, BaseUrl_, CaFile_, AuthHeader_);
  // Closing can bring up a write error that the system had put off, so it comes before the
  // verdict. An error from OnBody came earlier and takes precedence.
  const int closed = file.Close() ? 0 : errno;
  const int writeError = transfer.WriteError != 0 ? transfer.WriteError : closed;
  // Deletes the file and hands back the exception to throw, for the cases where the kept bytes are
  // no basis for going on.
  auto removed = [&](const std::string& message) {
    unlink(partialPath.c_str());
    return TUpdateError(message);
  };
  // The marks set by OnBody are read before the status and libcurl's code, because a stop on the
  // box's side would otherwise look like a cut connection.
  if (writeError == ENOSPC || writeError == EDQUOT) {
    throw removed("the disk of " + partialPath + " is full: the download was stopped and removed");
  }
  if (writeError != 0) {
    throw removed("cannot write " + partialPath + ": " + std::strerror(writeError) +
                  "; the download was removed");
  }
  if (transfer.Overflow) {
    throw removed("the update server sent more than the " + Plural(size) +
                  " it announced for the bundle: the download was stopped and removed");
  }
  if (transfer.BadRange) {
    throw removed(
        "the update server sent another part of the bundle than the one asked for: "
        "the download was removed, the next try starts afresh");
  }
  if (transfer.Status == 416) {
    throw removed("the update server has no more of the bundle than the " +
                  Plural(transfer.Offset) +
                  " kept: the download was removed, the next try starts afresh");
  }
  // The file is kept here: a 401 or 404 says nothing against the bytes already fetched.
  if (transfer.Status != 0 && transfer.Status != 200 && transfer.Status != 206) {
    throw TUpdateError(StatusFailure(transfer.Status, Host_, User_, path));
  }
  const uint64_t have = transfer.Offset + transfer.Written;
  // With 600 bytes kept and 250 received of 1000, the message says 850 of 1000. An error with
  // status 0 is left to the next check unless libcurl itself reports a partial file, since no
  // answer came that could have been cut.
  if (transfer.Code == CURLE_PARTIAL_FILE || (transfer.Code == CURLE_OK && have < size) ||
      (transfer.Code != CURLE_OK && transfer.Status != 0 && have < size)) {
    throw TUpdateError("the download of the bundle was cut after " + std::to_string(have) + " of " +
                       Plural(size) + "; the next try goes on from there");
  }
  if (transfer.Code != CURLE_OK) throw TUpdateError(ConnectionFailure(transfer, Host_, CaFile_));
}
