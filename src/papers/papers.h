#pragma once
// The paper commands: `papers` searches the local index (or the sample), `text` and `pdf` export
// one paper's extracted TeX or its latest PDF into Library/Exports after checking its digest.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/records.h"
#include "base/result.h"
#include "parquet/reader.h"
#include "platform/confined_dir.h"

namespace quillmere {

// Runs command ("papers", "text" or "pdf") with query (trimmed, words joined by single spaces)
// on the library beneath destination, which is only read, apart from one new file in
// Library/Exports. Prints results, "Searching the local sample." and "Saved <path>" on standard
// output. Success includes a search without matches. Errors, besides those of the library and
// shard layers as they are: "provide search terms or an arXiv ID"; "download the arXiv index or
// the trial sample first"; "use a paper ID without a version, such as 0707.3139 or
// hep-th/9901001"; "no local %s files. Add the relevant paper collection"; "this ID has no match
// in the local files. Coverage and versions vary"; the digest-check failures of extract; and
// "could not decode the local paper data. Run verify and check available RAM" when decoding
// runs out of memory or faults. Runs on the calling thread; cancellation is noticed before each
// shard and each batch of 256 rows.
Error paperCommand(const Context& ctx, const Catalog& catalog, const std::string& destination,
                   const std::string& command, const std::string& words, bool abstract,
                   int64_t limit);

// Runs body and turns an exception that escapes it (an allocation that cannot be made, a fault
// raised while decoding) into the decode message above; body's own error passes unchanged,
// except the reader's out-of-memory error, which also becomes the decode message.
Error guardDecoding(const std::function<Error()>& body);

// The bytes of one paper and the suffix of its export name (".txt" or "v<version>.pdf").
struct PaperExport {
  std::string bytes;
  std::string suffix;  // empty: no shard holds the paper
};

// Finds the paper in shards (entries of stored(), in order). For PDFs a binary search over the
// shards' footer bounds picks the one shard to read (shards sorted by ID with disjoint ranges);
// when a shard has no bounds, and always for text, the shards are walked in order until one
// holds the paper. Errors: those of openParquet and extract, and cancellation before each shard
// of a walk. One shard is open at a time.
Result<PaperExport> locate(const Context& ctx, const ConfinedDir& library,
                           const std::vector<File>& shards, const std::string& id, bool pdf);

// Finds and checks the paper in one open shard: text, the first row of the ID; PDF, the first
// row of its highest version above 0. Errors: the scan's and rowAt's; "paper text failed its ID
// or SHA-256 check"; "paper failed its ID, PDF signature or SHA-256 check" (a PDF must begin
// "%PDF-" within its first 1024 bytes).
Result<PaperExport> extract(const Context& ctx, const ParquetFile& file, const std::string& id,
                            bool pdf);

}  // namespace quillmere
