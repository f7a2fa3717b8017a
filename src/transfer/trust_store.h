#pragma once
// The certificate authorities the HTTPS client trusts: the system's store, found where the TLS
// library would not look itself, and the check that refuses a store that cannot work before
// anything is sent.

#include <functional>
#include <string>

#include "base/error.h"

namespace quillmere {

// Where the client finds the certificate authorities it trusts. Empty fields leave the TLS
// library's own default.
struct CaStore {
  std::string file;  // a bundle of PEM certificates
  std::string dir;   // a folder of certificates named by their subject hash
};

// The system's store at the first usual location where exists() finds one: the bundle files of
// Debian and Ubuntu, Fedora and RHEL, openSUSE and Alpine in that order, then the folder
// /etc/ssl/certs; empty when there is none. The client uses it when SSL_CERT_FILE and
// SSL_CERT_DIR are unset and its TLS library's built-in default is the path of the
// distribution it was built on (OpenSSL's), so that one executable finds the store on any
// distribution; Windows' own store needs none.
CaStore systemCaStore(const std::function<bool(const std::string& path)>& exists);

// Refuses, before anything is sent, a trust store that cannot work: file and dir are the
// values of SSL_CERT_FILE and SSL_CERT_DIR (empty when unset), system the store that
// systemCaStore found, and systemNeeded whether the TLS library needs that store found for it
// (OpenSSL; Schannel has Windows' own store, and no folder). Errors, each ending with what to
// do: "cannot read SSL_CERT_FILE %q (%s). ..." and "cannot read SSL_CERT_DIR %q (%s). ..."
// (missing, of the wrong type or unreadable), and "no trusted certificate authorities
// found (SSL_CERT_FILE and SSL_CERT_DIR are unset, and none of <the bundle files, >or the
// folder /etc/ssl/certs exists). ...".
Error checkTrustStore(const std::string& file, const std::string& dir, const CaStore& system,
                      bool systemNeeded);

// Whether the client's TLS library needs the system's store found for it (OpenSSL).
bool tlsNeedsCaProbe();

// The store the client uses when the environment names none: systemCaStore on this machine's
// file system when tlsNeedsCaProbe(), else empty.
CaStore defaultCaStore();

}  // namespace quillmere
