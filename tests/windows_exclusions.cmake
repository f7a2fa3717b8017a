# Test sources that the Windows build (cross-compiled, run under Wine) leaves out, each with the
# reason. Everything else in tests/ builds and runs there. (tests/platform builds the tests of
# each system's own layer only for that system, as its CMakeLists.txt says.)
set(QUILLMERE_WINDOWS_EXCLUDED_TESTS
  # Starts Debian's nginx, a Linux program, as the HTTP/2 publisher and waits on its port with
  # POSIX sockets.
  tests/transfer/pool_test.cpp
)
