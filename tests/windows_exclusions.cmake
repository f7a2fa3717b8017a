# Test sources that the Windows build (cross-compiled, run under Wine) leaves out, each with the
# reason. Everything else in tests/ builds and runs there. The program's end-to-end behaviour
# under Wine is tested by scripts/test-windows instead of the tests that spawn it from here.
# (tests/platform builds the tests of each system's own layer only for that system, as its
# CMakeLists.txt says.)
set(QUILLMERE_WINDOWS_EXCLUDED_TESTS
  # Spawn the built program with fork/exec and signals (support/run_program.cpp); the Wine
  # end-to-end script runs the same flows against quillmere.exe.
  tests/e2e/cli_test.cpp
  tests/e2e/fetch_test.cpp
  # Starts Debian's nginx, a Linux program, as the HTTP/2 publisher and waits on its port with
  # POSIX sockets.
  tests/transfer/pool_test.cpp
)
