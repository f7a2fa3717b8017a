#pragma once
// The running process: its program folder, small files it reads whole, the build's system
// names and interrupt handling.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace quillmere {

// The folder that holds the running program's own file (links resolved).
Result<std::string> programFolder();

// The bytes of a regular file of at most limit bytes (links followed), read whole; nothing
// when it is not a regular file, is larger, or its information cannot be read. A FIFO or a
// device is refused without waiting for a writer or reading a byte. Errors: the open error
// (not-found included) or a read error.
Result<std::optional<std::string>> readSmallFile(const std::string& path, int64_t limit);

// True when path names an existing directory (links followed).
bool isDirectory(const std::string& path);

// Makes a write to a closed pipe fail with an error instead of ending the process (SIGPIPE), so
// console output that nobody reads any more is dropped like every failed console write.
void ignoreBrokenPipes();

// Hands the heap's free memory back to the system, as far as the allocator can. For after a
// step whose megabytes of transient text are freed before a long phase: the allocator would
// otherwise keep them resident, out of reach of other programs, for the rest of the run.
void releaseFreeMemory();

// Readies the heap for a burst of about `bytes` of allocations that follows at once (the
// catalog load: the inflated text, the JSON reader's buffers and thousands of records). Where
// the system backs a region with large pages on request (Linux's transparent huge pages), the
// heap grows by that much in one step and asks for them there: a first touch then brings in
// 2 MiB instead of 4 KiB, and at the published edition's size the load's 3,000 page faults
// were a third of its time. Elsewhere, and for a burst too small to fill a large page, it does
// nothing.
void prepareHeapBurst(size_t bytes);

// The operating-system and architecture names of this build ("linux", "amd64").
std::string_view osName();
std::string_view archName();

// While it lives, the first interrupt (SIGINT, Ctrl+C) cancels ctx and later ones are
// ignored; the destructor restores the default behaviour. One at a time per process.
class InterruptWatch {
 public:
  explicit InterruptWatch(const Context& ctx);
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  ~InterruptWatch();

 private:
  struct State;
  State* state_;
};

}  // namespace quillmere
