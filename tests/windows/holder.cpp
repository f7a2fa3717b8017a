// What an indexer, a backup tool or Explorer's preview pane does to a file: holds it open for
// reading, sharing reading and writing but not deletion. The Windows end-to-end tests run it
// beside quillmere.exe (tests/e2e/holder_test.cpp).
//   usage: holder.exe <path> <seconds> <answer file>
// Writes "held" to the answer file once the file is open, or "refused <Win32 error code>" when
// the open fails, then keeps the file open for the given seconds and exits. The answer takes
// its name whole (written beside it, then renamed), so a test that sees it can read it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fputs("usage: holder.exe <path> <seconds> <answer file>\n", stderr);
    return 2;
  }
  HANDLE h = ::CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  std::string answer =
      h == INVALID_HANDLE_VALUE ? "refused " + std::to_string(::GetLastError()) : "held";
  std::wstring draft = std::wstring(argv[3]) + L".draft";
  FILE* f = ::_wfopen(draft.c_str(), L"wb");
  if (f == nullptr || std::fputs(answer.c_str(), f) < 0 || std::fclose(f) != 0 ||
      !::MoveFileExW(draft.c_str(), argv[3], MOVEFILE_REPLACE_EXISTING)) {
    std::fputs("holder.exe: cannot write the answer file\n", stderr);
    return 1;
  }
  if (h == INVALID_HANDLE_VALUE) return 0;
  ::Sleep(static_cast<DWORD>(std::wcstod(argv[2], nullptr) * 1000));
  ::CloseHandle(h);
  return 0;
}
