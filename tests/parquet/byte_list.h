#pragma once
// Hand-made bytes for the decoders' tests, written as numbers.

#include <initializer_list>
#include <string>

namespace quillmere::test {

// The bytes with the values b (0 to 255), in order.
inline std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

}  // namespace quillmere::test
