/*
 * Checks that wrapping an error keeps its kind, its data and the exact text of its cause. The main
 * test crosses a table of sample errors with a table of predicates; the smaller ones cover text
 * containing format verbs, the choice between two errors and the wording of errno values.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace quillmere {
namespace {

// A sample error; name must equal the label of its predicate in preds, since the test pairs the
// two tables by that string.
struct KindRow {
  const char* name;
  Error error;
  std::string text;
};

// One row per kind, each made through a wrap: its own predicate holds through the chain and
// every other predicate does not.
TEST(ErrorKinds, EachKindIsFoundThroughAWrapAndNoOther) {
  using Pred = bool (*)(const Error&);
  // The lambda captures nothing, so it converts to a plain function pointer and findServerError
  // can sit beside the bool predicates.
  const std::pair<const char*, Pred> preds[] = {
      {"path", isPathError},
      {"notfound", isNotFound},
      {"exists", isAlreadyExists},
      {"canceled", isCanceled},
      {"eof", isEof},
      {"unexpected", isUnexpectedEof},
      {"memory", isOutOfMemory},
      {"untrusted", isUntrustedCertificate},
      {"server", [](const Error& e) { return findServerError(e).has_value(); }},
  };
  const KindRow rows[] = {
      {"path", Error::pathFailure("open", "a/b", "permission denied"),
       "open a/b: permission denied"},
      {"notfound",
       Error::pathFailure("open", "a", "no such file or directory", ErrorKind::kNotFound),
       "open a: no such file or directory"},
      {"exists", Error::pathFailure("mkdir", "L", "file exists", ErrorKind::kAlreadyExists),
       "mkdir L: file exists"},
      {"canceled", Error::canceled(), "context canceled"},
      {"eof", Error::eof(), "EOF"},
      {"unexpected", Error::unexpectedEof(), "unexpected EOF"},
      {"memory", Error::ofKind(ErrorKind::kOutOfMemory, "out of memory"), "out of memory"},
      {"untrusted", Error::ofKind(ErrorKind::kUntrusted, "certificate has expired"),
       "certificate has expired"},
      {"server", Error::server(503, std::chrono::milliseconds(2000)),
       "publisher returned HTTP 503"},
  };
  for (const KindRow& row : rows) {
    Error wrapped = errorf("transfer failed (%w)", row.error);
    EXPECT_EQ(wrapped.text(), "transfer failed (" + row.text + ")");
    for (const auto& [name, pred] : preds) {
      // Not-found and already-exists errors are built by pathFailure, so they count as path errors
      // too. Of the 81 pairs, 9 match by name and 2 more through this rule.
      bool expected = std::string(name) == row.name ||
                      (std::string(name) == "path" &&
                       (std::string(row.name) == "notfound" || std::string(row.name) == "exists"));
      EXPECT_EQ(pred(wrapped), expected) << row.name << " tested as " << name;
    }
  }
  EXPECT_FALSE(isPathError(Error::msg("plain")));
  // The status code and the wait must both come through the wrap, not just the kind.
  auto server =
      findServerError(errorf("x (%w)", Error::server(429, std::chrono::milliseconds(30000))));
  ASSERT_TRUE(server.has_value());
  EXPECT_EQ(server->code, 429);
  EXPECT_EQ(server->wait.count(), 30000);
}

TEST(ErrorKinds, WrapKeepsTextsThatLookLikeVerbs) {
  // The path itself contains "%w". Were the finished text scanned for verbs again, that part would
  // be replaced and the message garbled.
  Error cause =
      Error::pathFailure("open", "100%w done", "no such file or directory", ErrorKind::kNotFound);
  Error e = Error::wrap("read failed (%w)", cause);
  EXPECT_EQ(e.text(), "read failed (open 100%w done: no such file or directory)");
  EXPECT_TRUE(isNotFound(e));
}

TEST(ErrorKinds, FirstErrorKeepsTheEarlierFailure) {
  EXPECT_EQ(firstError(Error::msg("a"), Error::msg("b")).text(), "a");
  // A default-constructed Error means success, so the second argument is taken; two of them give
  // success.
  EXPECT_EQ(firstError(Error(), Error::msg("b")).text(), "b");
  EXPECT_TRUE(firstError(Error(), Error()).ok());
}

TEST(ErrnoReason, IsLowerCaseAndLocaleIndependent) {
  EXPECT_EQ(errnoReason(ENOENT), "no such file or directory");
  EXPECT_EQ(errnoReason(EEXIST), "file exists");
}

}  // namespace
}  // namespace quillmere
