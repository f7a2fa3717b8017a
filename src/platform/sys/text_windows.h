#pragma once
// Text helpers for the Windows files of src/platform and of its lowest layer sys/ (header only,
// and using nothing of base, so that both layers can use them): UTF-8 and UTF-16 conversions,
// which refuse invalid input rather than replace it, so a name that cannot be converted exactly
// is never used; the system's error texts; and paths in the system's own form.

#include <optional>
#include <string>
#include <string_view>

#include <windows.h>

namespace quillmere {

inline std::optional<std::wstring> toUtf16(std::string_view s) {
  if (s.empty()) return std::wstring();
  int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()),
                                nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()),
                        w.data(), n);
  return w;
}

// Unpaired surrogates (possible in Windows names) are refused as well.
inline std::optional<std::string> toUtf8(std::wstring_view w) {
  if (w.empty()) return std::string();
  int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), static_cast<int>(w.size()),
                                nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), static_cast<int>(w.size()),
                        s.data(), n, nullptr, nullptr);
  return s;
}

// The system's own text for a Win32 error code, in the program's style: first letter lower
// case, without the final full stop and line end. English where the system has it.
inline std::string win32Reason(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD n = ::FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0) {
    n = ::FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  }
  std::string text;
  if (n > 0) text = toUtf8(std::wstring_view(buf, n)).value_or("");
  if (buf != nullptr) ::LocalFree(buf);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(code);
  // Written here, not with base's lowerFirst: this header serves the layer below base too.
  if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// Whether c separates the elements of a Windows path: "\\" and "/" both do.
constexpr bool isWindowsSeparator(char c) { return c == '/' || c == '\\'; }

// path with every "/" turned into "\", as Windows writes paths in its messages.
inline std::string nativeSlashes(std::string_view path) {
  std::string s(path);
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

}  // namespace quillmere
