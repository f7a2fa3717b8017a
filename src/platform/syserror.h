#pragma once

#include <string_view>

#include "base/error.h"

namespace quillmere {

// The one helper that turns a failed system call into an Error: "<op> <path>: <reason>".
// ENOENT gives a not-found error, EEXIST an already-exists error, anything else a path error.
// On Windows errnum is a Win32 error code instead (ERROR_FILE_NOT_FOUND and
// ERROR_PATH_NOT_FOUND give not-found, ERROR_FILE_EXISTS and ERROR_ALREADY_EXISTS
// already-exists), the reason is the system's own text and the path is printed with "".
Error sysError(std::string_view op, std::string_view path, int errnum);

// The same for a call on two paths (link, rename): "<op> <from> <to>: <reason>". It names two
// paths, so it is not a path error; ENOENT and EEXIST still give the not-found and
// already-exists kinds, which callers may test.
Error sysPairError(std::string_view op, std::string_view from, std::string_view to, int errnum);

}  // namespace quillmere
