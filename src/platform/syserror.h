#pragma once

#include <string_view>

#include "base/error.h"

namespace quillmere {

// The one helper that turns a failed system call into an Error: "<op> <path>: <reason>".
// ENOENT gives a not-found error, EEXIST an already-exists error, anything else a path error.
Error sysError(std::string_view op, std::string_view path, int errnum);

}  // namespace quillmere
