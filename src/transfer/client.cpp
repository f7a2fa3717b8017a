#include "transfer/client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/format.h"
#include "platform/socket.h"

namespace quillmere {

namespace {

// libcurl's own buffer between the socket and our write callback; larger buffers mean fewer
// callbacks per megabyte on fast links.
constexpr long kReceiveBuffer = 256 * 1024;
// Idle connections older than this are not reused (the usual transport default).
constexpr long kIdleConnectionSeconds = 90;

constexpr const char* kCaFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt",  // Debian, Ubuntu
    "/etc/pki/tls/certs/ca-bundle.crt",    // Fedora, RHEL
    "/etc/ssl/ca-bundle.pem",              // openSUSE
    "/etc/ssl/cert.pem",                   // Alpine
};
constexpr const char* kCaDir = "/etc/ssl/certs";

// OpenSSL looks in the folder it was configured with (Debian's /usr/lib/ssl), which other
// distributions do not have; Schannel uses Windows' own store.
bool tlsNeedsCaProbe() {
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  return v->ssl_version != nullptr && std::string_view(v->ssl_version).starts_with("OpenSSL");
}

bool pathExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::string envText(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// What keeps the bundle file at path from being read, or "" when nothing does. A readable file
// without certificates (/dev/null: trust nothing) is the TLS library's to refuse.
std::string bundleProblem(const std::string& path) {
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(st)) return "it does not exist";
  if (std::filesystem::is_directory(st)) return "it is a folder";
  return std::ifstream(path, std::ios::binary).is_open() ? "" : "it cannot be read";
}

// What keeps the certificate folder at path from being read, or "" when nothing does.
std::string folderProblem(const std::string& path) {
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(st)) return "it does not exist";
  if (!std::filesystem::is_directory(st)) return "it is not a folder";
  std::filesystem::directory_iterator it(path, ec);
  return ec ? "it cannot be read" : "";
}

struct UrlHandle {
  CURLU* h = curl_url();
  UrlHandle() = default;
  ~UrlHandle() { curl_url_cleanup(h); }
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  bool has(CURLUPart part) const {
    char* out = nullptr;
    CURLUcode rc = curl_url_get(h, part, &out, 0);
    curl_free(out);
    return rc == CURLUE_OK;
  }
  std::string get(CURLUPart part) const {
    char* out = nullptr;
    std::string value;
    if (curl_url_get(h, part, &out, 0) == CURLUE_OK && out != nullptr) value = out;
    curl_free(out);
    return value;
  }
};

}  // namespace

Result<ParsedUrl> parseUrl(std::string_view text, std::string_view base) {
  UrlHandle u;
  if (u.h == nullptr) return Error::msg("cannot start the HTTPS client");
  // Unsupported schemes still parse, so that the scheme test reports them by its own message.
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME;
  CURLUcode rc = CURLUE_OK;
  if (!base.empty()) rc = curl_url_set(u.h, CURLUPART_URL, std::string(base).c_str(), flags);
  if (rc == CURLUE_OK) rc = curl_url_set(u.h, CURLUPART_URL, std::string(text).c_str(), flags);
  if (rc != CURLUE_OK) return errorf("parse %q: %s", text, curl_url_strerror(rc));
  ParsedUrl parsed;
  parsed.url = u.get(CURLUPART_URL);
  parsed.scheme = u.get(CURLUPART_SCHEME);
  parsed.userInfo = u.has(CURLUPART_USER) || u.has(CURLUPART_PASSWORD);
  return parsed;
}

Error checkRedirect(const ParsedUrl& next, int requestsMade) {
  if (requestsMade < 10 && next.scheme == "https" && !next.userInfo) return {};
  return Error::msg("insecure or excessive redirects refused");
}

void EasyFree::operator()(CURL* h) const { curl_easy_cleanup(h); }
void MultiFree::operator()(CURLM* h) const { curl_multi_cleanup(h); }
void ShareFree::operator()(CURLSH* h) const { curl_share_cleanup(h); }
void HeaderListFree::operator()(curl_slist* list) const { curl_slist_free_all(list); }

Attachment::Attachment(CURLM* multi, CURL* easy)
    : multi_(multi),
      easy_(easy),
      added_(multi != nullptr && curl_multi_add_handle(multi, easy) == CURLM_OK) {}

Attachment::~Attachment() {
  if (added_) curl_multi_remove_handle(multi_, easy_);
}

MultiLease::~MultiLease() {
  if (multi_) owner_.giveBack({std::move(multi_), watched_});
}

CaStore systemCaStore(const std::function<bool(const std::string& path)>& exists) {
  for (const char* file : kCaFiles) {
    if (exists(file)) return {file, {}};
  }
  if (exists(kCaDir)) return {{}, kCaDir};
  return {};
}

Error checkTrustStore(const std::string& file, const std::string& dir, const CaStore& system,
                      bool systemNeeded) {
  const char* advice =
      systemNeeded ? "Install the system's CA certificates, or set SSL_CERT_FILE to a PEM bundle "
                     "of trusted authorities (a folder in SSL_CERT_DIR needs them under hashed "
                     "names, as openssl rehash makes)"
                   : "Set SSL_CERT_FILE to a PEM bundle of trusted authorities, or unset it to "
                     "use the Windows certificate store";
  if (!file.empty()) {
    std::string problem = bundleProblem(file);
    if (!problem.empty()) {
      return errorf("cannot read SSL_CERT_FILE %q (%s). %s", file, problem, advice);
    }
  }
  // Schannel has no certificate folder: libcurl ignores SSL_CERT_DIR there.
  if (!dir.empty() && systemNeeded) {
    std::string problem = folderProblem(dir);
    if (!problem.empty()) {
      return errorf("cannot read SSL_CERT_DIR %q (%s). %s", dir, problem, advice);
    }
  }
  if (file.empty() && dir.empty() && systemNeeded && system.file.empty() && system.dir.empty()) {
    std::string places;
    for (const char* f : kCaFiles) places += (places.empty() ? "" : ", ") + std::string(f);
    return errorf(
        "no trusted certificate authorities found (SSL_CERT_FILE and SSL_CERT_DIR are unset, and "
        "none of %s or the folder %s exists). %s",
        places, kCaDir, advice);
  }
  return {};
}

Client::Client(Policy policy)
    : policy_(std::move(policy)),
      systemCa_(tlsNeedsCaProbe() ? systemCaStore(pathExists) : CaStore{}),
      share_(curl_share_init()) {
  CURLSH* share = share_.get();
  if (share == nullptr) return;
  auto lockFn = [](CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Client*>(self)->shareLocks_[data % 8].lock();
  };
  auto unlockFn = [](CURL*, curl_lock_data data, void* self) {
    static_cast<Client*>(self)->shareLocks_[data % 8].unlock();
  };
  curl_share_setopt(share, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +lockFn);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +unlockFn);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  // Connections are not put in the share: libcurl's shared connection cache is not safe for
  // transfers running on several threads at once. Each exchange borrows a multi handle whose
  // cache keeps that worker's idle connections instead.
}

void Client::closeIdle() {
  std::vector<IdleCache> gone;  // destroyed after the lock is released: closing takes time
  std::lock_guard lock(mu_);
  gone.swap(idle_);
}

MultiLease Client::borrow() {
  while (true) {
    IdleCache cache;
    {
      std::lock_guard lock(mu_);
      if (idle_.empty()) break;
      cache = std::move(idle_.back());
      idle_.pop_back();
    }
    if (!cache.watched || !socketHasInput(*cache.watched)) {
      return MultiLease(*this, std::move(cache.multi));
    }
    // Dropped here, closing its connections: one of them received bytes no request asked for.
  }
  return MultiLease(*this, MultiHandle(curl_multi_init()));
}

void Client::giveBack(IdleCache cache) {
  std::lock_guard lock(mu_);
  idle_.push_back(std::move(cache));
}

EasyHandle Client::newRequest(const std::string& url) const {
  EasyHandle handle(curl_easy_init());
  CURL* h = handle.get();
  if (h == nullptr) return handle;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // the exchange applies the redirect rule
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SHARE, share_.get());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(policy_.connectTimeout.count()));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(policy_.keepAlive.count()));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(policy_.keepAlive.count()));
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  // Bodies arrive as published: never decoded, and compression is never asked for.
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // A proxy's CONNECT answer is not the publisher's response.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The TLS library's own convention for another trust store (tests use a local authority).
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  if ((file == nullptr || *file == '\0') && (dir == nullptr || *dir == '\0')) {
    file = systemCa_.file.c_str();
    dir = systemCa_.dir.c_str();
  }
  if (file != nullptr && *file != '\0') curl_easy_setopt(h, CURLOPT_CAINFO, file);
  if (dir != nullptr && *dir != '\0') curl_easy_setopt(h, CURLOPT_CAPATH, dir);
  return handle;
}

Result<std::unique_ptr<Client>> makeClient(Policy policy) {
  static std::once_flag once;
  static CURLcode initResult = CURLE_OK;
  std::call_once(once, [] { initResult = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (initResult != CURLE_OK) return Error::msg("cannot start the HTTPS client");
  bool systemNeeded = tlsNeedsCaProbe();
  if (Error e =
          checkTrustStore(envText("SSL_CERT_FILE"), envText("SSL_CERT_DIR"),
                          systemNeeded ? systemCaStore(pathExists) : CaStore{}, systemNeeded)) {
    return e;
  }
  auto client = std::make_unique<Client>(std::move(policy));
  if (!client->started()) return Error::msg("cannot start the HTTPS client");
  return client;
}

}  // namespace quillmere
