#pragma once
// The exchange tests' fixture: a partial file in a temporary library with its running digest,
// a publisher, and a client with short time limits.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "base/hexsum.h"
#include "base/sha256.h"
#include "platform/confined_dir.h"
#include "support/publisher.h"
#include "support/temp_dir.h"
#include "transfer/client.h"
#include "transfer/exchange.h"
#include "transfer/progress.h"

namespace quillmere::test {

using namespace std::chrono_literals;

// Deterministic bytes that differ at every offset modulo a prime, so a shifted range shows.
inline std::string content(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

inline Policy shortPolicy() {
  Policy p;
  p.headerTimeout = 400ms;
  p.idleTimeout = 400ms;
  return p;
}

// A partial file in a temporary library, holding the first `held` bytes of the published
// file, with its running digest.
class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<ConfinedDir> d = ConfinedDir::open(tmp_.path());
    ASSERT_TRUE(d.ok()) << d.error().text();
    dir_ = std::move(*d);
    Result<std::unique_ptr<Client>> c = makeClient(shortPolicy());
    ASSERT_TRUE(c.ok()) << c.error().text();
    client_ = std::move(*c);
  }

  void publish(const std::string& bytes) {
    published_ = bytes;
    pub_.serve("/f.bin", bytes);
  }

  void hold(size_t held) {
    test::writeFile(tmp_.sub("f.bin.part"), published_.substr(0, held));
    Result<OpenFile> f = dir_.openFile("f.bin.part", OpenMode::kReadWriteAppend);
    ASSERT_TRUE(f.ok()) << f.error().text();
    file_ = std::move(*f);
    digest_ = Sha256();
    ASSERT_TRUE(digest_.update(published_.substr(0, held)).ok());
    offset_ = static_cast<int64_t>(held);
  }

  Error run(const std::string& source, const Context& ctx = Context()) {
    File entry;
    entry.Size = static_cast<int64_t>(published_.size());
    return stream(ctx, *client_, source, file_, digest_, offset_, entry, counters_);
  }

  std::string partial() const { return test::readFile(tmp_.sub("f.bin.part")); }

  // The running digest covers exactly the bytes the partial file holds.
  void expectDigestAgrees() {
    Result<std::string> sum = digest_.sum();
    ASSERT_TRUE(sum.ok());
    EXPECT_EQ(*sum, hexsum(partial()));
  }

  test::TempDir tmp_;
  test::Publisher pub_;
  ConfinedDir dir_;
  std::unique_ptr<Client> client_;
  std::string published_;
  OpenFile file_;
  Sha256 digest_;
  int64_t offset_ = 0;
  progress counters_;
};

}  // namespace quillmere::test
