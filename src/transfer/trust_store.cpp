#include "transfer/trust_store.h"

#include <curl/curl.h>

#include <filesystem>
#include <fstream>

#include "base/format.h"

namespace quillmere {

namespace {

constexpr const char* kCaFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt",  // Debian, Ubuntu
    "/etc/pki/tls/certs/ca-bundle.crt",    // Fedora, RHEL
    "/etc/ssl/ca-bundle.pem",              // openSUSE
    "/etc/ssl/cert.pem",                   // Alpine
};
constexpr const char* kCaDir = "/etc/ssl/certs";
// Why a store named in the environment cannot be used.
constexpr char kMissing[] = "it does not exist";
constexpr char kUnreadable[] = "it cannot be read";

bool pathExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// What keeps the bundle file at path from being read, or "" when nothing does. A readable file
// without certificates (/dev/null: trust nothing) is the TLS library's to refuse.
std::string bundleProblem(const std::string& path) {
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(st)) return kMissing;
  if (std::filesystem::is_directory(st)) return "it is a folder";
  return std::ifstream(path, std::ios::binary).is_open() ? "" : kUnreadable;
}

// What keeps the certificate folder at path from being read, or "" when nothing does.
std::string folderProblem(const std::string& path) {
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(st)) return kMissing;
  if (!std::filesystem::is_directory(st)) return "it is not a folder";
  std::filesystem::directory_iterator it(path, ec);
  return ec ? kUnreadable : "";
}

}  // namespace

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

// OpenSSL looks in the folder it was configured with (Debian's /usr/lib/ssl), which other
// distributions do not have; Schannel uses Windows' own store.
bool tlsNeedsCaProbe() {
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  return v->ssl_version != nullptr && std::string_view(v->ssl_version).starts_with("OpenSSL");
}

CaStore defaultCaStore() { return tlsNeedsCaProbe() ? systemCaStore(pathExists) : CaStore{}; }

}  // namespace quillmere
