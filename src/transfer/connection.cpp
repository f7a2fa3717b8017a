/*
 * Asks libcurl what a transfer leaves on its HTTP/1 connection, so the exchange can decide whether
 * to reuse it; a failed query counts as "not HTTP/1" or "no socket".
 */
#include "transfer/connection.h"

#include <string_view>
#include <curl/curl.h>

#include "platform/socket.h"
#include "platform/tls_pending.h"

namespace quillmere {

namespace {

bool isHttp1(CURL* easy) {
  // Stays 0 if the query fails, which matches neither version below.
  long version = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
  return version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1;
}

std::optional<std::intptr_t> socketOf(CURL* easy) {
  curl_socket_t socket = CURL_SOCKET_BAD;
  // curl can return CURLE_OK and still hand back CURL_SOCKET_BAD when no connection is left, so
  // both are tested.
  if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
      socket == CURL_SOCKET_BAD) {
    return std::nullopt;
  }
  return static_cast<std::intptr_t>(socket);
}

bool usesSchannel() {
  const char* tls = curl_version_info(CURLVERSION_NOW)->ssl_version;
  return tls != nullptr && std::string_view(tls).starts_with("Schannel");
}

}  // namespace

bool strayInput(CURL* easy) {
  if (!isHttp1(easy)) return false;
  curl_tlssessioninfo* tls = nullptr;
  // Bytes OpenSSL has already taken off the socket no longer show there, so it is asked first; the
  // backend test must precede any use of internals, whose type depends on it.
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &tls) == CURLE_OK && tls != nullptr &&
      tls->backend == CURLSSLBACKEND_OPENSSL && tls->internals != nullptr &&
      opensslHasPending(tls->internals)) {
    return true;
  }
  std::optional<std::intptr_t> socket = socketOf(easy);
  return socket && socketHasInput(*socket);
}

std::optional<std::intptr_t> keptConnection(CURL* easy) {
  if (!isHttp1(easy)) return std::nullopt;
  return socketOf(easy);
}

bool tlsHidesStrayInput() { return usesSchannel(); }

bool closedByPeer(int rc, const char* errorText) {
  // Empty text separates a bare close from receive errors curl described; errorText must not be
  // null.
  return rc == CURLE_RECV_ERROR && errorText[0] == '\0' && usesSchannel();
}

}  // namespace quillmere
