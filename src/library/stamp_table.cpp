#include "library/stamp_table.h"

#include <functional>

namespace quillmere {

namespace {
constexpr size_t kFirstSlots = 64;
}  // namespace

std::optional<StampTable::View> StampTable::find(std::string_view path) const {
  if (slots_.empty()) return std::nullopt;
  uint32_t n = slots_[slotOf(path)];
  if (n == 0) return std::nullopt;
  const Entry& e = entries_[n - 1];
  return View{text(e.hashAt, e.hashLen), e.size, e.modified};
}

size_t StampTable::slotOf(std::string_view path) const {
  // Linear probing in a table kept at most half full, so probes stay short.
  const size_t mask = slots_.size() - 1;
  for (size_t i = std::hash<std::string_view>{}(path)&mask;; i = (i + 1) & mask) {
    uint32_t n = slots_[i];
    if (n == 0 || pathOf(entries_[n - 1]) == path) return i;
  }
}

void StampTable::grow() {
  std::vector<uint32_t> old = std::move(slots_);
  slots_.assign(old.empty() ? kFirstSlots : old.size() * 2, 0);
  for (uint32_t n : old) {
    if (n != 0) slots_[slotOf(pathOf(entries_[n - 1]))] = n;
  }
}

void StampTable::put(std::string_view path, std::string_view hash, int64_t size, int64_t modified) {
  if (2 * (entries_.size() + 1) > slots_.size()) grow();
  size_t slot = slotOf(path);
  Entry* e;
  if (slots_[slot] != 0) {
    e = &entries_[slots_[slot] - 1];
  } else {
    Entry fresh;
    fresh.pathAt = arena_.size();
    fresh.pathLen = static_cast<uint32_t>(path.size());
    arena_.append(path);
    entries_.push_back(fresh);
    slots_[slot] = static_cast<uint32_t>(entries_.size());
    e = &entries_.back();
  }
  // A path proved again mostly keeps its digest text; only a changed one takes new room.
  if (text(e->hashAt, e->hashLen) != hash) {
    e->hashAt = arena_.size();
    e->hashLen = static_cast<uint32_t>(hash.size());
    arena_.append(hash);
  }
  e->size = size;
  e->modified = modified;
}

}  // namespace quillmere
