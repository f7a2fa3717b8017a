#include "transfer/receive.h"

#include "base/console.h"
#include "base/format.h"
#include "base/text.h"
#include "library/digest.h"
#include "library/journal.h"
#include "library/library.h"
#include "platform/confined_dir.h"
#include "platform/disk.h"
#include "platform/path.h"
#include "transfer/client.h"
#include "transfer/exchange.h"

namespace quillmere {

namespace {

constexpr int kMaxAttempts = 6;
constexpr std::chrono::seconds kFirstWait{1};
constexpr std::chrono::seconds kBusyWait{30};  // after HTTP 429 (too many requests)
constexpr char kDestinationExists[] = "destination already exists";

// Statuses that another attempt at the same source will not change.
bool isPermanent(int code) { return code == 401 || code == 403 || code == 404 || code == 410; }

// The sources of an entry in the order attempts cycle through them.
std::vector<std::string> sourcesOf(const File& entry) {
  std::vector<std::string> all{entry.URL};
  all.insert(all.end(), entry.Mirrors.begin(), entry.Mirrors.end());
  return all;
}

// Gives the partial file's bytes, open in partial, the rejected name made from their digest
// text, so that no later run takes them for a prefix. Returns that name in the system's form
// for messages (a\b.bin.part.rejected-... on Windows), or "" when it is taken or the rename
// fails (the bytes then stay under the partial name).
std::string setAside(const ConfinedDir& library, const std::string& partName,
                     const OpenFile& partial, const std::string& sum) {
  std::string rejected = partName + ".rejected-" + sum.substr(0, 12);
  Result<std::optional<EntryInfo>> there = inspect(library, rejected);
  if (!there.ok() || there->has_value() || !library.renameOpen(partial, partName, rejected).ok()) {
    return {};
  }
  return cleanPath(rejected);
}

// After a failed flush the disk may hold other bytes than the digest covers, while the
// system's cache still serves the right ones to a reader; Linux reports a failed write-back to
// a file only once, so a later flush succeeds and a later run would prove and name bytes that
// are not on the disk. They are set aside instead, and the flush's path error ends the file
// and the run.
Error unflushed(const ConfinedDir& library, const std::string& partName, const OpenFile& partial,
                const Sha256& digest, const Error& failure) {
  Result<std::string> sum = digest.sum();
  std::string rejected = sum.ok() ? setAside(library, partName, partial, *sum) : std::string();
  if (rejected.empty()) {
    return Error::wrap(
        "partial file could not be flushed to the disk. Check the drive and move the .part file "
        "aside (%w)",
        failure);
  }
  return errorf(
      "partial file could not be flushed to the disk; its bytes were set aside in %s. Check the "
      "drive and rerun fetch (%w)",
      rejected, failure);
}

// A run stopped between the link of the final name and the removal of the partial name left
// both names on one file: the partial name goes, the proved final name stays. Another file
// under the partial name is left alone.
Error dropLinkedPartial(const ConfinedDir& library, const std::string& partName,
                        const EntryInfo& final) {
  Result<std::optional<EntryInfo>> part = inspect(library, partName);
  if (!part.ok() || !part->has_value() || !(*part)->sameFile(final)) return {};
  return library.remove(partName);
}

}  // namespace

Result<Delivery> deliver(const Context& ctx, const ConfinedDir& library, const journal& journal,
                         Client& client, progress& counters, const File& entry) {
  // Library paths use "/" as the separator here, which is this system's own.
  const std::string& finalName = entry.Path;
  const std::string partName = finalName + ".part";

  if (Error e = safeDirs(library, finalName, true)) return e;
  Result<std::optional<EntryInfo>> present = inspect(library, finalName);
  if (!present.ok()) return present.error();
  if (present->has_value()) {
    bool reused = journal.matches(**present, entry);
    if (!reused) {
      if (Error e = checkLocal(ctx, library, entry)) {
        return Error::wrap("existing file was left untouched. Move it aside and retry (%w)", e);
      }
    }
    if (Error e = dropLinkedPartial(library, partName, **present)) return e;
    return Delivery(reused);
  }

  Result<std::optional<EntryInfo>> inspected = inspect(library, partName);
  if (!inspected.ok()) return inspected.error();
  bool existed = inspected->has_value();
  Result<OpenFile> opened = library.openFile(
      partName, existed ? OpenMode::kReadWriteAppend : OpenMode::kReadWriteCreateExclusiveAppend);
  if (!opened.ok()) return opened.error();
  Delivery delivery(library, entry, client.policy(), std::move(*opened));
  OpenFile& partial = delivery.partial_;
  if (!singleLink(partial)) return Error::msg("refusing to append to a hard link");
  Result<EntryInfo> info = partial.stat();
  if (!info.ok()) return info.error();
  if (existed && !info->sameFile(**inspected))
    return Error::msg("partial file changed during opening");
  delivery.opened_ = *info;
  int64_t held = info->size;
  if (held > entry.Size) return Error::msg("partial file is too large");
  Sha256& digest = delivery.digest_;
  if (Error e = hashPrefix(ctx, partial, digest, held)) return e;

  const std::vector<std::string> sources = sourcesOf(entry);
  const int n = static_cast<int>(sources.size());
  for (int i = 0; held < entry.Size;) {
    if (ctx.canceled()) return ctx.err();
    Error attempt = stream(ctx, client, sources[i % n], partial, digest, held, entry, counters);
    Result<EntryInfo> now = partial.stat();
    if (!now.ok()) return now.error();
    held = now->size;
    if (attempt.ok()) {
      if (held == entry.Size) break;
      return Error::msg("saved file length changed unexpectedly");
    }
    if (ctx.canceled()) return ctx.err();
    // Keep what arrived even if the machine stops during the wait.
    if (Error e = partial.sync()) return unflushed(library, partName, partial, digest, e);
    if (isPathError(attempt) || held >= entry.Size || i == kMaxAttempts - 1) return attempt;
    std::chrono::nanoseconds wait = kFirstWait * (int64_t{1} << i);
    ++i;
    // An untrusted certificate stays untrusted: like a permanent status.
    if (isUntrustedCertificate(attempt) && i >= n) return attempt;
    if (std::optional<serverError> server = findServerError(attempt)) {
      if (isPermanent(server->code) && i >= n) return attempt;
      if (server->code == 429) wait = kBusyWait;
      wait = std::max<std::chrono::nanoseconds>(wait, server->wait);
    }
    writeErr(format("  Retry in %s   %s   %v\n", compactDuration(wait), entry.Path, attempt));
    if (Error e = client.policy().pause(ctx, wait)) return e;
  }
  // The disk starts on the bytes now, while the file waits for a finisher.
  partial.startWriteBack();
  return delivery;
}

Delivery::Delivery(const ConfinedDir& library, const File& entry, const Policy& policy,
                   OpenFile partial)
    : library_(&library), entry_(&entry), policy_(&policy), partial_(std::move(partial)) {}

Result<bool> Delivery::complete() {
  if (settled_) return *settled_;
  // The partial file stays open until it has its new name, which it gets through the open
  // file (on Windows through the handle, so that another program holding the name cannot
  // refuse it); its close error comes last, since every byte was flushed before.
  Result<bool> named = finish();
  Error closed = partial_.close();
  if (named.ok() && closed) return closed;
  return named;
}

Result<bool> Delivery::finish() {
  const ConfinedDir& library = *library_;
  const std::string& finalName = entry_->Path;
  const std::string partName = finalName + ".part";
  if (Error e = policy_->syncFile(partial_)) {
    return unflushed(library, partName, partial_, digest_, e);
  }
  Result<std::string> actual = digest_.sum();
  if (!actual.ok()) return actual.error();

  if (*actual != entry_->SHA) {
    std::string rejected = setAside(library, partName, partial_, *actual);
    if (rejected.empty()) return Error::msg("SHA-256 mismatch. Move the .part file aside");
    return errorf("SHA-256 mismatch. Unverified bytes retained in %s", rejected);
  }

  Result<std::optional<EntryInfo>> final = inspect(library, finalName);
  if (!final.ok() || final->has_value()) return Error::msg("destination appeared during transfer");
  Result<std::optional<EntryInfo>> part = inspect(library, partName);
  if (!part.ok() || !part->has_value() || (*part)->size != entry_->Size ||
      !(*part)->sameFile(opened_)) {
    return Error::msg("partial file changed during transfer");
  }
  // A hard link makes the final name appear only with every proved byte behind it; the
  // partial name is dropped afterwards.
  if (library.linkOpen(partial_, partName, finalName).ok()) {
    if (Error e = library.removeOpen(partial_, partName)) return e;
    return false;
  }
  // Linking refused (a file system without hard links): a rename is the next best.
  final = inspect(library, finalName);
  if (!final.ok() || final->has_value()) return Error::msg(kDestinationExists);
  if (Error e = library.renameOpen(partial_, partName, finalName)) {
    // The rename never replaces, so a file that appeared since the probe above is kept.
    if (isAlreadyExists(e)) return Error::msg(kDestinationExists);
    return e;
  }
  return false;
}

Result<bool> receive(const Context& ctx, const ConfinedDir& library, const journal& journal,
                     Client& client, progress& counters, const File& entry) {
  Result<Delivery> delivery = deliver(ctx, library, journal, client, counters, entry);
  if (!delivery.ok()) return delivery.error();
  return delivery->complete();
}

}  // namespace quillmere
