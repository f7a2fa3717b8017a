# The self-contained Linux executable (QUILLMERE_STATIC=ON): every library is linked from its
# static archive, libstdc++ and libgcc included, so the program needs only glibc's own shared
# libraries (libc, libm, the loader) and runs on any x86-64 distribution with glibc 2.36 or later.
# Archives come from QUILLMERE_DEPS_PREFIX (scripts/deps/build-deps linux-static: simdjson, and
# curl with nghttp2 reduced to HTTPS and HTTP/2) and from Debian's -dev packages for the rest.
if(NOT QUILLMERE_DEPS_PREFIX OR NOT EXISTS ${QUILLMERE_DEPS_PREFIX}/lib/libcurl.a)
  message(FATAL_ERROR "QUILLMERE_STATIC needs QUILLMERE_DEPS_PREFIX: the prefix that "
                      "scripts/deps/build-deps linux-static prints")
endif()
list(PREPEND CMAKE_PREFIX_PATH ${QUILLMERE_DEPS_PREFIX})
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS TRUE)
# pkg-config's static view: the libraries an archive needs in turn (libbrotlidec needs
# libbrotlicommon) are named only among its private requirements.
set(PKG_CONFIG_ARGN --static)
set(ENV{PKG_CONFIG_PATH} "${QUILLMERE_DEPS_PREFIX}/lib/pkgconfig")
# Release executables carry no symbols or debug information.
add_link_options(-static-libstdc++ -static-libgcc -s)
