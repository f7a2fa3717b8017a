# Cross-compiling for Windows x86-64 with Debian's mingw-w64 toolchain.
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw64.cmake \
#         -DQUILLMERE_DEPS_PREFIX=<prefix that scripts/deps/build-deps mingw64 printed>
# Libraries are looked up only in that prefix and in the toolchain's own root, and only as static
# archives, so the executable needs no DLL beyond Windows' own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The -posix variants: GCC 12's win32 thread model has no std::thread, std::mutex or
# std::condition_variable, which the program uses.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-gcc-ranlib-posix CACHE FILEPATH "")

set(QUILLMERE_DEPS_PREFIX "$ENV{QUILLMERE_DEPS_PREFIX}" CACHE PATH
    "prefix of the libraries built by scripts/deps/build-deps mingw64")
set(CMAKE_FIND_ROOT_PATH ${QUILLMERE_DEPS_PREFIX} /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# libz.a, never the import library libz.dll.a beside it.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# pkg-config reads only the prefix's .pc files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${QUILLMERE_DEPS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# libstdc++, libgcc and winpthread linked in: one .exe that needs only Windows' own DLLs.
# No link time in the PE header: the same sources give the same bytes (reproducible releases).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
