# Test sources that the Windows build (cross-compiled, run under Wine) leaves out, each with the
# reason. Everything else in tests/ builds and runs there. The program's end-to-end behaviour
# under Wine is tested by scripts/test-windows instead of the tests that spawn it from here.
set(QUILLMERE_WINDOWS_EXCLUDED_TESTS
  # Drive the console module through POSIX pipes (::pipe) and descriptors.
  tests/base/console_test.cpp
  tests/main/report_test.cpp
  # Limit the address space and the thread count with setrlimit (support/child.cpp) to make
  # thread creation and allocation fail on purpose.
  tests/base/thread_test.cpp
  # Spawn the built program with fork/exec and signals (support/run_program.cpp); the Wine
  # end-to-end script runs the same flows against quillmere.exe.
  tests/e2e/cli_test.cpp
  tests/e2e/fetch_test.cpp
  # Set modification times with utimensat and read st_mtim; FIFOs with mkfifo; O_CLOEXEC
  # descriptors: POSIX file-system calls with no C runtime equivalent on Windows.
  tests/guide/guide_test.cpp
  tests/library/digest_test.cpp
  tests/library/journal_test.cpp
  tests/library/library_test.cpp
  tests/library/verify_test.cpp
  tests/main/catalog_test.cpp
  # Mounts a tmpfs at Library (sys/mount.h) to prove which volume's free space is reported.
  tests/library/preflight_test.cpp
  # The Linux platform layer's own tests (symbolic links, FIFOs, sockets, statfs magic numbers);
  # tests/platform/windows_test.cpp tests the Windows layer.
  tests/platform/confined_dir_test.cpp
  tests/platform/disk_test.cpp
  # Start the Python test publisher as a child process over pipes (support/publisher.cpp); the
  # Wine end-to-end script fetches from the same publisher instead.
  tests/transfer/exchange_test.cpp
  tests/transfer/fetch_test.cpp
  tests/transfer/receive_test.cpp
)
