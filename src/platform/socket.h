#pragma once
// Queries about network sockets that a library opened.

#include <cstdint>

namespace quillmere {

// True when bytes (or the peer's close) wait to be read on the connected socket, without
// reading them or waiting; false when nothing waits or the query fails. socket is the
// system's handle as the HTTP client reports it.
bool socketHasInput(std::intptr_t socket);

}  // namespace quillmere
