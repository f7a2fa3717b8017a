/*
 * Answers with a zero-timeout WSAPoll on the one socket.
 */
#include "platform/socket.h"

#include <winsock2.h>

namespace quillmere {

bool socketHasInput(std::intptr_t socket) {
  WSAPOLLFD p{};
  p.fd = static_cast<SOCKET>(socket);
  p.events = POLLRDNORM;
  int rc = ::WSAPoll(&p, 1, 0);
  // SOCKET_ERROR is negative, so a failed call gives false.
  return rc > 0 && (p.revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
}

}  // namespace quillmere
