/*
 * Answers with one zero-timeout poll, repeated when a signal interrupts it.
 */
#include "platform/socket.h"

#include <poll.h>

#include <cerrno>

namespace quillmere {

bool socketHasInput(std::intptr_t socket) {
  pollfd p{static_cast<int>(socket), POLLIN, 0};
  int rc = 0;
  do {
    rc = ::poll(&p, 1, 0);
  } while (rc < 0 && errno == EINTR);
  // POLLNVAL alone, as for a closed descriptor, gives false.
  return rc > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace quillmere
