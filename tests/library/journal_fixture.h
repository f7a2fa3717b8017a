#pragma once
// The journal tests' fixture: a library folder with its journal, and the catalog records and
// journal lines that the tests mark and load.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "library/journal.h"
#include "library/library.h"
#include "platform/confined_dir.h"
#include "support/temp_dir.h"

namespace quillmere::test {

namespace fs = std::filesystem;

class JournalTest : public ::testing::Test {
 protected:
  inline static const std::string kH = std::string(64, 'a');  // a digest text

  // A record that lives as long as the test program: the journal refers to the records it
  // marks, as a fetch run's journal refers to the catalog's.
  static const File& entry(const std::string& path, int64_t size = 5, const std::string& sha = kH) {
    static std::mutex mu;
    static std::deque<File> held;
    std::lock_guard lock(mu);
    File& f = held.emplace_back();
    f.Path = path;
    f.Size = size;
    f.SHA = sha;
    return f;
  }

  static EntryInfo info(int64_t size, int64_t modNanos) {
    EntryInfo i;
    i.type = EntryType::kRegular;
    i.size = size;
    i.modNanos = modNanos;
    return i;
  }

  static std::string line(const std::string& path,
                          const std::string& rest = "\"size\":5,\"mtime\":100") {
    return "{\"path\":\"" + path + "\",\"sha256\":\"" + kH + "\"," + rest + "}";
  }

  void SetUp() override {
    fs::create_directories(tmp_.sub("Library/docs"));
    Result<ConfinedDir> lib = archiveRoot(tmp_.path(), false);
    ASSERT_TRUE(lib.ok()) << lib.error().text();
    library_ = std::move(*lib);
  }
  std::string journalPath() const { return tmp_.sub("Library/.quillmere-verified.jsonl"); }
  std::unique_ptr<journal> load(const std::string& content) {
    // A fresh file rather than a truncated one: ext4 flushes a file rewritten after truncation.
    fs::remove(journalPath());
    writeFile(journalPath(), content);
    Result<std::unique_ptr<journal>> j = openJournal(library_);
    EXPECT_TRUE(j.ok()) << j.error().text();
    return j.ok() ? std::move(*j) : nullptr;
  }
  TempDir tmp_;
  ConfinedDir library_;
};

}  // namespace quillmere::test
