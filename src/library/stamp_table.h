#pragma once
// The journal's stamps by path, held compactly: a fetch run over a large selection keeps one
// stamp per file for its whole length. Every path and digest text read from the journal file
// stands once in an arena of fixed blocks; those of the run's own files stay in the run's
// records, which outlive it. The entries are in a deque, and the index is an open-addressed
// table of 4-byte entry numbers, where a map of strings would copy each path twice and spend
// about 250 bytes a stamp. Nothing but the index is ever moved: buffers grown by doubling would
// leave their old copies behind as free heap that a long run keeps resident.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

class StampTable {
 public:
  // The stamp held for path, if any. The views point into the table and stay valid while it
  // lives.
  struct View {
    std::string_view hash;
    int64_t size = 0;
    int64_t modified = 0;
  };
  std::optional<View> find(std::string_view path) const;

  // Holds the stamp under path, replacing what was held for that path, with copies of path
  // and hash.
  void put(std::string_view path, std::string_view hash, int64_t size, int64_t modified);
  // As put, but refers to path and hash where they stand, which must outlive the table.
  void refer(std::string_view path, std::string_view hash, int64_t size, int64_t modified);

  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    const char* path = nullptr;  // in blocks_
    const char* hash = nullptr;
    uint32_t pathLen = 0, hashLen = 0;
    int64_t size = 0, modified = 0;
  };
  static std::string_view pathOf(const Entry& e) { return {e.path, e.pathLen}; }
  // The slot holding path, or the empty slot where it would go.
  size_t slotOf(std::string_view path) const;
  void grow();
  // A lasting copy of text in the arena.
  const char* keep(std::string_view text);
  // put (copy) or refer.
  void hold(std::string_view path, std::string_view hash, int64_t size, int64_t modified,
            bool copy);

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* blockEnd_ = nullptr;  // end of the block being filled
  size_t blockLeft_ = 0;      // free bytes before blockEnd_
  std::deque<Entry> entries_;
  std::vector<uint32_t> slots_;  // entry number + 1, or 0 for empty; a power of two in size
};

}  // namespace quillmere
