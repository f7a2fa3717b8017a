#pragma once
// Page headers. Each page of a column chunk starts with a compact-Thrift PageHeader: the page
// type, its uncompressed and compressed body sizes, and a type-specific header. The body of
// compressed size follows. A dictionary page (plain values) may come first; data pages v1 hold
// levels and values compressed together; data pages v2 hold uncompressed levels followed by
// the (optionally) compressed values. Index pages and unknown page types are skipped.

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace quillmere {

enum class PageType : int32_t {
  kDataPage = 0,
  kIndexPage = 1,
  kDictionaryPage = 2,
  kDataPageV2 = 3
};

enum class Encoding : int32_t {
  kPlain = 0,
  kPlainDictionary = 2,
  kRle = 3,
  kBitPacked = 4,
  kDeltaBinaryPacked = 5,
  kDeltaLengthByteArray = 6,
  kDeltaByteArray = 7,
  kRleDictionary = 8,
};

struct PageHeader {
  size_t headerSize = 0;  // bytes the header itself took
  int32_t type = 0;       // PageType
  int32_t uncompressedSize = 0;
  int32_t compressedSize = 0;
  // Data pages (v1 and v2) and dictionary pages.
  int32_t numValues = 0;
  int32_t encoding = 0;
  // Data page v1.
  int32_t defLevelEncoding = 0;
  // Data page v2.
  int32_t numNulls = 0;
  int32_t numRows = 0;
  int32_t defLevelsLength = 0;
  int32_t repLevelsLength = 0;
  bool isCompressed = true;
};

// Decodes the page header at the start of bytes and checks that its sizes are not negative and
// that the type-specific header of a data or dictionary page is present and consistent.
// Errors: "page header is damaged (%w)" (the Thrift error; "unexpected end of data" when bytes
// ends inside the header), "page header ..." for missing or impossible fields.
Result<PageHeader> parsePageHeader(std::string_view bytes);

}  // namespace quillmere
