#pragma once
// SHA-256 digests of open files and the full local check of one catalog file.
// Nothing here writes, moves or removes a file; what to do with a file that fails is the
// caller's decision.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/records.h"
#include "base/result.h"
#include "base/sha256.h"

namespace quillmere {

class ConfinedDir;
class OpenFile;

// Files are digested in blocks of this many bytes; the cancellation context is tested before
// each block.
inline constexpr size_t kDigestBlock = 524288;

// True when both states, finalised without disturbing them, give equal sums (false when
// either cannot be finalised).
bool hashEqual(const Sha256& a, const Sha256& b);

// Feeds the first n bytes (n >= 0) of file into hasher, reading from offset 0 whatever the
// file's position, in blocks of kDigestBlock with one buffer allocated per call. On success
// the hasher has received exactly those bytes and the position is n. With n == 0 nothing is
// read and the context is not consulted.
// Errors: the seek or read error; "EOF" (isEof) when the file ends on a block boundary before
// n bytes, "unexpected EOF" (isUnexpectedEof) when it ends inside a block (that block's bytes
// are not fed); the context's cancellation error when it is cancelled before a block; the
// hasher's error. Safe to call concurrently on different files and hashers.
Error hashPrefix(const Context& ctx, OpenFile& file, Sha256& hasher, int64_t n);

// The digest text of the first n bytes of file; errors as hashPrefix.
Result<std::string> digest(const Context& ctx, OpenFile& file, int64_t n);

// Succeeds when the file at file.Path beneath library is a regular file of file.Size bytes
// whose digest text equals file.SHA exactly (an upper-case catalog digest never matches).
// Errors: the open error unchanged (a missing file gives the not-found error); the stat
// error; "unexpected size or file type" (nothing is read); hashPrefix's errors;
// "SHA-256 mismatch". Callers prove the parent directories (safeDirs) and the entry
// (inspect) first. The file is opened read-only and closed on every path.
Error checkLocal(const Context& ctx, const ConfinedDir& library, const File& file);

// checkLocal's steps after the open, on the open file f (which the caller owns), with the
// same errors.
Error checkOpened(const Context& ctx, OpenFile& f, const File& file);

}  // namespace quillmere
