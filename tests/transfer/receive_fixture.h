#pragma once
// The receive tests' fixture: a library with its journal beneath a temporary folder, a
// publisher, and a client whose waits are recorded rather than spent.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/hexsum.h"
#include "library/journal.h"
#include "library/library.h"
#include "platform/confined_dir.h"
#include "platform/confined_testing.h"
#include "support/publisher.h"
#include "support/temp_dir.h"
#include "transfer/client.h"
#include "transfer/progress.h"
#include "transfer/receive.h"

namespace quillmere::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline std::string content(size_t n, int seed = 7) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251 + seed) & 0xff);
  return s;
}

class ReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    openLibrary(tmp_.path());
    Policy policy;
    policy.headerTimeout = 2s;
    policy.idleTimeout = 2s;
    // Waits are recorded, not spent; a test that needs a real wait sets realWaits_.
    policy.pause = [this](const Context& ctx, std::chrono::nanoseconds d) {
      {
        std::lock_guard lock(mu_);
        waits_.push_back(d);
      }
      if (onPause_) onPause_();
      return realWaits_ ? ctx.sleepFor(d) : ctx.err();
    };
    client_ = makeClient(policy).value();
  }
  void TearDown() override { failSyncOf(""); }

  // The library and its journal beneath destination, in place of the ones open before.
  void openLibrary(const std::string& destination) {
    journal_.reset();
    Result<ConfinedDir> opened = archiveRoot(destination, true);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    library_ = std::move(*opened);
    Result<std::unique_ptr<journal>> j = openJournal(library_);
    ASSERT_TRUE(j.ok()) << j.error().text();
    journal_ = std::move(*j);
  }

  File publish(const std::string& bytes, std::vector<std::string> mirrors = {}) {
    pub_.serve("/f.bin", bytes);
    File f;
    f.Path = "col/sub/f.bin";
    f.Size = static_cast<int64_t>(bytes.size());
    f.SHA = hexsum(bytes);
    f.URL = pub_.url("/f.bin");
    f.Mirrors = std::move(mirrors);
    return f;
  }

  Result<bool> run(const File& f, const Context& ctx = Context()) {
    return receive(ctx, library_, *journal_, *client_, counters_, f);
  }

  std::string lib(const std::string& name) const { return tmp_.sub("Library/" + name); }
  bool exists(const std::string& name) const { return fs::exists(fs::symlink_status(lib(name))); }
  void put(const std::string& name, const std::string& bytes) {
    fs::create_directories(fs::path(lib(name)).parent_path());
    test::writeFile(lib(name), bytes);
  }

  test::TempDir tmp_;
  test::Publisher pub_;
  ConfinedDir library_;
  std::unique_ptr<journal> journal_;
  std::unique_ptr<Client> client_;
  progress counters_;
  std::mutex mu_;
  std::vector<std::chrono::nanoseconds> waits_;  // guarded by mu_
  bool realWaits_ = false;
  std::function<void()> onPause_;  // called at the start of each wait
};

}  // namespace quillmere::test
