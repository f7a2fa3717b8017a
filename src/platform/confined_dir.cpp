// The parts of ConfinedDir and OpenFile that are the same on every system; each system's file
// opens, resolves, reads, writes and closes.
#include "platform/confined_dir.h"

#include <mutex>
#include <utility>

#include "platform/confined_testing.h"

namespace quillmere {

namespace {

std::mutex failingSyncMu;
std::string failingSync;  // guarded by failingSyncMu

}  // namespace

void failSyncOf(std::string name) {
  std::lock_guard lock(failingSyncMu);
  failingSync = std::move(name);
}

bool syncFailsFor(std::string_view name) {
  std::lock_guard lock(failingSyncMu);
  return !failingSync.empty() && name == failingSync;
}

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

OpenFile::OpenFile(OpenFile&& o) noexcept : fd_(o.fd_), name_(std::move(o.name_)) { o.fd_ = -1; }

OpenFile& OpenFile::operator=(OpenFile&& o) noexcept {
  if (this != &o) {
    close().ignore();  // replacing a handle: the caller gave up on its close result
    fd_ = o.fd_;
    name_ = std::move(o.name_);
    o.fd_ = -1;
  }
  return *this;
}

OpenFile::~OpenFile() {
  close().ignore();  // callers that care about the close result call close() themselves
}

}  // namespace quillmere
