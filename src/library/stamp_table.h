#pragma once
// The journal's stamps by path, held compactly: a fetch run over a large selection keeps one
// stamp per file for its whole length. Every path and digest text stands once in one arena,
// and the index is an open-addressed table of 4-byte entry numbers, where a map of strings
// would copy each path twice and spend about 250 bytes a stamp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

class StampTable {
 public:
  // The stamp held for path, if any. The views point into the table and stay valid until the
  // next put.
  struct View {
    std::string_view hash;
    int64_t size = 0;
    int64_t modified = 0;
  };
  std::optional<View> find(std::string_view path) const;

  // Holds the stamp under path, replacing what was held for that path.
  void put(std::string_view path, std::string_view hash, int64_t size, int64_t modified);

  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    size_t pathAt = 0, hashAt = 0;  // offsets into arena_
    uint32_t pathLen = 0, hashLen = 0;
    int64_t size = 0, modified = 0;
  };
  std::string_view text(size_t at, uint32_t len) const { return {arena_.data() + at, len}; }
  std::string_view pathOf(const Entry& e) const { return text(e.pathAt, e.pathLen); }
  // The slot holding path, or the empty slot where it would go.
  size_t slotOf(std::string_view path) const;
  void grow();

  std::string arena_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> slots_;  // entry number + 1, or 0 for empty; a power of two in size
};

}  // namespace quillmere
