#pragma once
// PageBuffer: bytes of one page, reused from page to page. Growing never zero-fills (pages are
// read or decompressed over the new bytes at once), and the capacity grows geometrically and
// is never given back, so a reader that goes from page to page and row group to row group
// settles on one allocation per buffer instead of fresh memory (and its page faults) per page.

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

namespace quillmere {

class PageBuffer {
 public:
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_.get(), size_}; }
  std::span<char> span() { return {data_.get(), size_}; }
  operator std::string_view() const { return view(); }

  // Sets the size to n. The first min(n, size()) bytes are kept; bytes past them are
  // uninitialized.
  void resize(size_t n) {
    if (n > capacity_) {
      size_t grown = std::max(n, capacity_ + capacity_ / 2);
      auto next = std::make_unique_for_overwrite<char[]>(grown);
      if (size_ > 0) std::memcpy(next.get(), data_.get(), size_);
      data_ = std::move(next);
      capacity_ = grown;
    }
    size_ = n;
  }
  // Sets the size to n with no bytes kept: nothing is copied when the buffer grows.
  void reset(size_t n) {
    size_ = 0;
    resize(n);
  }
  void clear() { size_ = 0; }
  void assign(std::string_view bytes) {
    reset(bytes.size());
    if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
  }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace quillmere
