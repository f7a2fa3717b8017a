// System errors on Windows: errnum is a Win32 error code (GetLastError, or an NTSTATUS mapped
// through RtlNtStatusToDosError). Paths are printed in the system's own form, with "\".
#include "platform/syserror.h"

#include <string>

#include "platform/sys/text_windows.h"

namespace quillmere {

namespace {

ErrorKind kindOf(int code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ErrorKind::kNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return ErrorKind::kAlreadyExists;
    default: return ErrorKind::kPath;
  }
}

}  // namespace

Error sysError(std::string_view op, std::string_view path, int errnum) {
  return Error::pathFailure(op, nativeSlashes(path), win32Reason(static_cast<DWORD>(errnum)),
                            kindOf(errnum));
}

Error sysPairError(std::string_view op, std::string_view from, std::string_view to, int errnum) {
  ErrorKind kind = kindOf(errnum);
  if (kind == ErrorKind::kPath) kind = ErrorKind::kPlain;
  std::string text;
  text.append(op)
      .append(" ")
      .append(nativeSlashes(from))
      .append(" ")
      .append(nativeSlashes(to))
      .append(": ");
  return Error::ofKind(kind, text + win32Reason(static_cast<DWORD>(errnum)));
}

}  // namespace quillmere
