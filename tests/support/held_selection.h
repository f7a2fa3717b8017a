#pragma once
// A selection together with the records it refers to, for tests and benchmarks that make
// their own records: a Selection only refers to records, which must outlive it. The records
// stay at their addresses for as long as the holder lives, moves of the holder included.

#include <deque>
#include <utility>
#include <vector>

#include "base/records.h"

namespace quillmere::test {

class HeldSelection {
 public:
  HeldSelection() = default;
  explicit HeldSelection(std::vector<Group> groups) {
    for (Group& g : groups) add(std::move(g));
  }
  HeldSelection(HeldSelection&&) = default;
  HeldSelection& operator=(HeldSelection&&) = default;
  HeldSelection(const HeldSelection&) = delete;
  HeldSelection& operator=(const HeldSelection&) = delete;

  // Appends a whole collection, as Selection::add does, and returns the record held.
  const Group& add(Group g) {
    const Group& held = groups_.emplace_back(std::move(g));
    selection_.add(held);
    return held;
  }
  // Appends one file of no collection; Bytes is left to the caller.
  void addFile(File f) { selection_.Files.emplace_back(files_.emplace_back(std::move(f))); }

  Selection& selection() { return selection_; }
  const Selection& selection() const { return selection_; }
  operator const Selection&() const { return selection_; }  // NOLINT(google-explicit-constructor)

 private:
  std::deque<Group> groups_;
  std::deque<File> files_;
  Selection selection_;
};

}  // namespace quillmere::test
