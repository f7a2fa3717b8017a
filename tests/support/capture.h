#pragma once
// Captures what the console module writes while the object lives.

#include <string>

#include "base/console.h"

namespace quillmere::test {

class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::string out() const;  // everything written to standard output so far
  std::string err() const;

 private:
  int out_;
  int err_;
  ConsoleFds saved_;
};

}  // namespace quillmere::test
