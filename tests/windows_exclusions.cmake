# Test sources that the Windows build (cross-compiled, run under Wine) leaves out, each with the
# reason. Everything else in tests/ builds and runs there.
set(QUILLMERE_WINDOWS_EXCLUDED_TESTS
  # The Linux platform layer's own tests (symbolic links, FIFOs, sockets, statfs magic numbers);
  # tests/platform/windows_test.cpp tests the Windows layer.
  tests/platform/confined_dir_test.cpp
  tests/platform/disk_test.cpp
  # Their messages still name paths and system errors as Linux does; they build and reach the
  # test publisher under Wine (support/publisher_windows.cpp).
  tests/transfer/exchange_test.cpp
  tests/transfer/fetch_test.cpp
  tests/transfer/receive_test.cpp
  # Starts Debian's nginx, a Linux program, as the HTTP/2 publisher and waits on its port with
  # POSIX sockets.
  tests/transfer/pool_test.cpp
)
