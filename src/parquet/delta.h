#pragma once
// Decoders of the DELTA encodings (DELTA_BINARY_PACKED for INT32 and INT64 columns,
// DELTA_LENGTH_BYTE_ARRAY and DELTA_BYTE_ARRAY for BYTE_ARRAY columns; encoding.h describes
// their layout). For makeDecoder, which checks that the encoding fits the physical type.

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "parquet/encoding.h"

namespace quillmere {

// A decoder of data, which must outlive it, holding numValues non-null values. Errors: those
// of the encoding's headers ("delta header has impossible block sizes", "delta header counts
// more values than the page", "values are cut short", ...).
Result<std::unique_ptr<ValueDecoder>> makeDeltaDecoder(int32_t encoding, int32_t physicalType,
                                                       std::string_view data, size_t numValues);

}  // namespace quillmere
