// What an indexer, a backup tool or Explorer's preview pane does to a file: holds it open for
// reading, sharing reading and writing but not deletion. The Windows end-to-end tests run it
// beside quillmere.exe.
//   usage: holder.exe <path> <seconds>
// Prints "held" once the file is open, or "refused <Win32 error code>" when the open fails,
// then keeps the file open for the given seconds and exits.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: holder.exe <path> <seconds>\n", stderr);
    return 2;
  }
  HANDLE h = ::CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::printf("refused %lu\n", ::GetLastError());
    return 0;
  }
  std::puts("held");
  std::fflush(stdout);
  ::Sleep(static_cast<DWORD>(std::wcstod(argv[2], nullptr) * 1000));
  ::CloseHandle(h);
  return 0;
}
