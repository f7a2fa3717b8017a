/*
 * Turns the bytes at the start of a page into a checked PageHeader. parsePageHeader walks the
 * outer Thrift struct and passes a nested type-specific struct to one of three helpers, which read
 * on from the same ThriftReader into the same PageHeader. Each helper reports through complete
 * whether its required fields were present. The page type is matched with its nested header only
 * after the whole struct has been read, so the outcome does not depend on which came first.
 */
#include "parquet/page.h"

#include <algorithm>

#include "parquet/thrift.h"

namespace quillmere {

namespace {

Error readDataPageHeader(ThriftReader& r, ThriftType type, PageHeader& h, bool& complete) {
  // Indexed by Thrift field id, so slot 0 stays unused; the range test on f.id keeps unknown ids
  // from writing outside the array.
  bool seen[5] = {};
  Error err = readStruct(r, type, [&](const ThriftField& f) -> Error {
    if (f.id >= 1 && f.id <= 4) seen[f.id] = true;
    switch (f.id) {
      case 1: return r.readI32(f.type, h.numValues);
      case 2: return r.readI32(f.type, h.encoding);
      case 3: return r.readI32(f.type, h.defLevelEncoding);
      default: return r.skip(f.type);
    }
  });
  // Field 4 is required too, although its value is skipped and not stored.
  complete = seen[1] && seen[2] && seen[3] && seen[4];
  return err;
}

Error readDictionaryPageHeader(ThriftReader& r, ThriftType type, PageHeader& h, bool& complete) {
  bool seen[3] = {};
  Error err = readStruct(r, type, [&](const ThriftField& f) -> Error {
    if (f.id >= 1 && f.id <= 2) seen[f.id] = true;
    switch (f.id) {
      case 1: return r.readI32(f.type, h.numValues);
      case 2: return r.readI32(f.type, h.encoding);
      default: return r.skip(f.type);
    }
  });
  complete = seen[1] && seen[2];
  return err;
}

Error readDataPageHeaderV2(ThriftReader& r, ThriftType type, PageHeader& h, bool& complete) {
  bool seen[7] = {};
  Error err = readStruct(r, type, [&](const ThriftField& f) -> Error {
    if (f.id >= 1 && f.id <= 6) seen[f.id] = true;
    switch (f.id) {
      case 1: return r.readI32(f.type, h.numValues);
      case 2: return r.readI32(f.type, h.numNulls);
      case 3: return r.readI32(f.type, h.numRows);
      case 4: return r.readI32(f.type, h.encoding);
      case 5: return r.readI32(f.type, h.defLevelsLength);
      case 6: return r.readI32(f.type, h.repLevelsLength);
      case 7: return r.readBool(f.type, h.isCompressed);
      default: return r.skip(f.type);
    }
  });
  // Field 7 is optional: when it is absent, isCompressed keeps its default of true.
  complete = seen[1] && seen[2] && seen[3] && seen[4] && seen[5] && seen[6];
  return err;
}

}  // namespace

Result<PageHeader> parsePageHeader(std::string_view bytes) {
  PageHeader h;
  ThriftReader r(bytes);
  bool seen[4] = {};
  bool hasData = false, hasDict = false, hasV2 = false, complete = false;
  Error err = readStruct(r, ThriftType::kStruct, [&](const ThriftField& f) -> Error {
    if (f.id >= 1 && f.id <= 3) seen[f.id] = true;
    switch (f.id) {
      case 1: return r.readI32(f.type, h.type);
      case 2: return r.readI32(f.type, h.uncompressedSize);
      case 3: return r.readI32(f.type, h.compressedSize);
      case 5: hasData = true; return readDataPageHeader(r, f.type, h, complete);
      case 7: hasDict = true; return readDictionaryPageHeader(r, f.type, h, complete);
      case 8: hasV2 = true; return readDataPageHeaderV2(r, f.type, h, complete);
      default: return r.skip(f.type);
    }
  });
  if (err) return Error::wrap("page header is damaged (%w)", err);
  // Presence has to be tracked apart from the values, since a missing type would leave 0, which is
  // kDataPage.
  if (!seen[1] || !seen[2] || !seen[3]) return Error::msg("page header lacks its type or sizes");
  if (h.uncompressedSize < 0 || h.compressedSize < 0) {
    return Error::msg("page header has a negative size");
  }
  bool needed = false, present = false;
  switch (static_cast<PageType>(h.type)) {
    case PageType::kDataPage:
      needed = true;
      present = hasData;
      break;
    case PageType::kDictionaryPage:
      needed = true;
      present = hasDict;
      break;
    case PageType::kDataPageV2:
      needed = true;
      present = hasV2;
      break;
    // Index pages and unknown types need no nested header; their sizes are enough to step over the
    // body.
    default: break;
  }
  if (needed && (!present || !complete)) {
    return Error::msg("page header lacks the header of its page type");
  }
  // Fields that a page type does not carry are still 0 here, so one test serves all types.
  if (h.numValues < 0 || h.numNulls < 0 || h.numRows < 0 || h.defLevelsLength < 0 ||
      h.repLevelsLength < 0 || h.numNulls > h.numValues) {
    return Error::msg("page header has a negative or impossible count");
  }
  // Levels in a v2 page are stored uncompressed and count towards both sizes, so they must fit the
  // smaller: lengths 6 and 4 with sizes 8 and 40 give 10 > 8 and are refused. The sum is made in
  // 64 bits because two large int32 lengths could overflow.
  if (static_cast<PageType>(h.type) == PageType::kDataPageV2 &&
      static_cast<int64_t>(h.defLevelsLength) + h.repLevelsLength >
          std::min(h.compressedSize, h.uncompressedSize)) {
    return Error::msg("page header levels are longer than the page");
  }
  h.headerSize = r.position();
  return h;
}

}  // namespace quillmere
