#include "library/stamp_table.h"

#include <cstring>
#include <functional>

namespace quillmere {

namespace {
constexpr size_t kFirstSlots = 64;
// About 400 stamps of a catalog's paths per block; a longer text takes a block of its own.
constexpr size_t kBlockBytes = 64 * 1024;
}  // namespace

std::optional<StampTable::View> StampTable::find(std::string_view path) const {
  if (slots_.empty()) return std::nullopt;
  uint32_t n = slots_[slotOf(path)];
  if (n == 0) return std::nullopt;
  const Entry& e = entries_[n - 1];
  return View{{e.hash, e.hashLen}, e.size, e.modified};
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

const char* StampTable::keep(std::string_view text) {
  if (text.empty()) return "";
  char* at;
  if (text.size() > kBlockBytes / 4) {
    // A block of its own; the current block stays the one to fill.
    at = blocks_.emplace_back(std::make_unique<char[]>(text.size())).get();
    return static_cast<const char*>(std::memcpy(at, text.data(), text.size()));
  }
  if (text.size() > blockLeft_) {
    blocks_.push_back(std::make_unique<char[]>(kBlockBytes));
    blockEnd_ = blocks_.back().get() + kBlockBytes;
    blockLeft_ = kBlockBytes;
  }
  at = blockEnd_ - blockLeft_;
  blockLeft_ -= text.size();
  return static_cast<const char*>(std::memcpy(at, text.data(), text.size()));
}

void StampTable::put(std::string_view path, std::string_view hash, int64_t size, int64_t modified) {
  hold(path, hash, size, modified, true);
}

void StampTable::refer(std::string_view path, std::string_view hash, int64_t size,
                       int64_t modified) {
  hold(path, hash, size, modified, false);
}

void StampTable::hold(std::string_view path, std::string_view hash, int64_t size, int64_t modified,
                      bool copy) {
  if (2 * (entries_.size() + 1) > slots_.size()) grow();
  size_t slot = slotOf(path);
  Entry* e;
  if (slots_[slot] != 0) {
    e = &entries_[slots_[slot] - 1];
  } else {
    Entry fresh;
    fresh.path = copy ? keep(path) : path.data();
    fresh.pathLen = static_cast<uint32_t>(path.size());
    entries_.push_back(fresh);
    slots_[slot] = static_cast<uint32_t>(entries_.size());
    e = &entries_.back();
  }
  // A path proved again mostly keeps its digest text; only a changed one takes new room.
  if (std::string_view(e->hash, e->hashLen) != hash) {
    e->hash = copy ? keep(hash) : hash.data();
    e->hashLen = static_cast<uint32_t>(hash.size());
  }
  e->size = size;
  e->modified = modified;
}

}  // namespace quillmere
