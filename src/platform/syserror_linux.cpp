#include "platform/syserror.h"

#include <cerrno>

namespace quillmere {

Error sysError(std::string_view op, std::string_view path, int errnum) {
  ErrorKind kind = errnum == ENOENT ? ErrorKind::kNotFound
                   : errnum == EEXIST ? ErrorKind::kAlreadyExists
                                      : ErrorKind::kPath;
  return Error::pathFailure(op, path, errnoReason(errnum), kind);
}

}  // namespace quillmere
