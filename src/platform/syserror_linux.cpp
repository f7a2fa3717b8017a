/*
 * Builds Error values from errno codes: kindOf picks the kind and errnoReason supplies the reason
 * text, for calls on one path or on two.
 */
#include "platform/syserror.h"

#include <cerrno>
#include <string>

namespace quillmere {

namespace {
ErrorKind kindOf(int errnum) {
  return errnum == ENOENT   ? ErrorKind::kNotFound
         : errnum == EEXIST ? ErrorKind::kAlreadyExists
                            : ErrorKind::kPath;
}
}  // namespace

Error sysError(std::string_view op, std::string_view path, int errnum) {
  return Error::pathFailure(op, path, errnoReason(errnum), kindOf(errnum));
}

Error sysPairError(std::string_view op, std::string_view from, std::string_view to, int errnum) {
  ErrorKind kind = kindOf(errnum);
  // Only the fallback kind changes: EACCES ends as kPlain, while ENOENT stays kNotFound.
  if (kind == ErrorKind::kPath) kind = ErrorKind::kPlain;
  std::string text;
  text.append(op).append(" ").append(from).append(" ").append(to).append(": ");
  return Error::ofKind(kind, text + errnoReason(errnum));
}

}  // namespace quillmere
