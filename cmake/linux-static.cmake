# The self-contained Linux executable (QUILLMERE_STATIC=ON): fully static, glibc, libstdc++ and
# libgcc included, so it needs no shared library at all (readelf -d shows no NEEDED entry) and
# starts on any x86-64 Linux from kernel 3.2 on, whatever C library is installed, or none.
# Nothing is loaded at run time either: names are resolved by c-ares (glibc's getaddrinfo would
# load NSS modules), and OpenSSL is built without engines, provider modules or configuration
# loading. Archives come from QUILLMERE_DEPS_PREFIX (scripts/deps/build-deps linux-static:
# simdjson, OpenSSL, c-ares, and curl with nghttp2 reduced to HTTPS and HTTP/2) and from
# Debian's -dev packages for the rest.
if(NOT QUILLMERE_DEPS_PREFIX OR NOT EXISTS ${QUILLMERE_DEPS_PREFIX}/lib/libcurl.a)
  message(FATAL_ERROR "QUILLMERE_STATIC needs QUILLMERE_DEPS_PREFIX: the prefix that "
                      "scripts/deps/build-deps linux-static prints")
endif()
list(PREPEND CMAKE_PREFIX_PATH ${QUILLMERE_DEPS_PREFIX})
set(OPENSSL_ROOT_DIR ${QUILLMERE_DEPS_PREFIX})
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS TRUE)
# pkg-config's static view: the libraries an archive needs in turn (libbrotlidec needs
# libbrotlicommon) are named only among its private requirements.
set(PKG_CONFIG_ARGN --static)
set(ENV{PKG_CONFIG_PATH} "${QUILLMERE_DEPS_PREFIX}/lib/pkgconfig")
# The linker warns that getaddrinfo, gethostbyname, getservbyname_r and getservbyport_r need
# glibc's NSS modules at run time: OpenSSL's socket BIOs and c-ares' service-name lookup hold
# them, and neither runs (curl hands OpenSSL its own BIO and c-ares numeric ports only).
# scripts/check-release --roots proves it: a fetch in an empty root opens no shared library.
# Static, and still position-independent (Debian builds every object as PIE): the executable
# keeps its randomized load address. Release executables carry no symbols or debug information.
add_link_options(-static-pie -s)
