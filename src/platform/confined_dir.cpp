// The parts of ConfinedDir that are the same on every system; each system's file opens, resolves
// and closes.
#include "platform/confined_dir.h"

#include <utility>

namespace quillmere {

ConfinedDir::ConfinedDir(ConfinedDir&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) {
  o.fd_ = -1;
}

ConfinedDir& ConfinedDir::operator=(ConfinedDir&& o) noexcept {
  if (this != &o) {
    close().ignore();  // a read-only directory handle has nothing to lose on close
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

ConfinedDir::~ConfinedDir() {
  close().ignore();  // a read-only directory handle has nothing to lose on close
}

}  // namespace quillmere
