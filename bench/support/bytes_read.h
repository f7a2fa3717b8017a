#pragma once
// What a benchmark driver has read, as Linux counts it, for the figures that compare the bytes
// a run reads from disk with the bytes it needs.

#include <fstream>
#include <string>

namespace quillmere::bench {

// Bytes this process has read through read-type system calls so far (rchar in /proc/self/io),
// or -1 where the system does not tell.
inline long long bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

}  // namespace quillmere::bench
