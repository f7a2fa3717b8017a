#pragma once
// The resumable transfer of one catalog file to its proved final place in the library.
//
// Names beneath the library, from the entry's Path: the final file is the path itself, the
// partial file is the path + ".part" (bytes 0..n-1 of the published file, only ever appended
// to), and a rejected file is the partial name + ".rejected-" + the first 12 hexadecimal
// digits of the SHA-256 of the bytes it holds.

#include <optional>

#include "base/context.h"
#include "base/records.h"
#include "base/result.h"
#include "library/digest.h"
#include "platform/confined_dir.h"

namespace quillmere {

class Client;
class journal;
struct Policy;
struct progress;

// Brings entry to its final name, proved by its digest, and returns whether it was reused:
// true only when the final file was present and the journal accepted it. A present final file
// that the journal does not vouch for is digested in full (reused false); a partial name left
// on that same file (by a run stopped between the link and the removal) is then removed.
// Otherwise the partial file is opened (created 0644 when missing), its bytes are digested,
// and the missing bytes are requested from entry.URL and then its Mirrors in turn, at most six
// attempts with waits of 1, 2, 4, 8 and 16 s (30 s after HTTP 429; at least what Retry-After
// asked), printing "  Retry in %s   %s   %v\n" to standard error before each wait. A 401, 403,
// 404 or 410, or a certificate the machine does not trust, ends the file once every source was
// tried. A failed flush of the partial file, after a failed attempt or before the final name,
// ends the file at once: the disk may lack bytes that the cache still serves, so they take the
// rejected name (from the digest of the bytes received) and no run reads them again. The
// complete partial file takes the final name by a hard link and then loses its own name (a
// rename where linking fails), so the final name never holds unproved bytes. Runs on one
// worker thread; the waits come from client.policy().pause.
//
// Errors: the library's (safeDirs, inspect, open); "existing file was left untouched. Move it
// aside and retry (%w)"; "refusing to append to a hard link"; "partial file changed during
// opening"; "partial file is too large"; "saved file length changed unexpectedly"; the last
// attempt's error (a path error ends the file at once); the context's cancellation error;
// "partial file could not be flushed to the disk; its bytes were set aside in %s. Check the
// drive and rerun fetch (%w)" around the flush's path error, or "partial file could not be
// flushed to the disk. Check the drive and move the .part file aside (%w)" when the rejected
// name is taken; the final close error; "destination appeared during transfer"; "partial file
// changed during transfer"; "destination already exists"; "SHA-256 mismatch. Unverified bytes
// retained in %s" (the partial file took the rejected name); "SHA-256 mismatch. Move the .part
// file aside"; the removal error of the partial name after the final name was made, or beside
// a proved final file.
Result<bool> receive(const Context& ctx, const ConfinedDir& library, const journal& journal,
                     Client& client, progress& counters, const File& entry);

// The two halves of receive, so that a worker can start its next transfer while the disk
// makes the previous file durable: deliver does everything up to the moment the partial file
// holds entry.Size bytes (or finds the final file already there), and complete() does the
// rest. receive is deliver followed by complete().
class Delivery {
 public:
  // A file that needs no finishing: already present, reused or not.
  explicit Delivery(bool reused) : settled_(reused) {}
  Delivery(Delivery&&) = default;
  Delivery& operator=(Delivery&&) = default;

  // Flushes the complete partial file to stable storage (policy.syncFile), gives it the final
  // name when its digest matches, or the rejected name when not (or when the flush failed),
  // through the still open file (ConfinedDir::linkOpen and its kin), and then closes it.
  // Returns what receive returns, with the errors receive lists from the final flush on.
  // Called once, from any one thread; the library, the entry and the client's policy given to
  // deliver must still be alive.
  Result<bool> complete();

 private:
  friend Result<Delivery> deliver(const Context&, const ConfinedDir&, const journal&, Client&,
                                  progress&, const File&);
  Delivery(const ConfinedDir& library, const File& entry, const Policy& policy, OpenFile partial);
  Result<bool> finish();  // complete() but for the close of the partial file

  std::optional<bool> settled_;  // set when no partial file is involved
  const ConfinedDir* library_ = nullptr;
  const File* entry_ = nullptr;
  const Policy* policy_ = nullptr;
  OpenFile partial_;
  EntryInfo opened_;  // the partial file as it was opened
  Sha256 digest_;     // of every byte partial_ holds
};

// Every error of receive up to the final flush; on success, a Delivery whose complete() does
// the rest. Same threads and waits as receive.
Result<Delivery> deliver(const Context& ctx, const ConfinedDir& library, const journal& journal,
                         Client& client, progress& counters, const File& entry);

}  // namespace quillmere
