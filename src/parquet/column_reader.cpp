#include "parquet/column_reader.h"

#include <algorithm>
#include <limits>

#include "base/format.h"
#include "parquet/codec.h"
#include "parquet/metadata.h"

namespace quillmere {

namespace {

constexpr const char* kPageReadFailed = "reading a page failed (%w)";
constexpr const char* kDataPageDamaged = "data page is damaged (%w)";

// The first read at a page header: most headers and many small pages fit in it. A header
// that does not (large inline statistics) is read again with a larger window, up to the limit.
constexpr size_t kHeaderWindow = 32 * 1024;
// While skipping, a page is likely passed over, so only its header is worth reading.
constexpr size_t kSkipWindow = 256;
constexpr size_t kMaxHeader = 16 * 1024 * 1024;
// Rows decoded at a time inside one read, which bounds the level and value buffers.
constexpr size_t kStep = 1024;
// Buffer sets kept beyond this many (readers of one file open at once) are freed.
constexpr size_t kKeptSets = 16;

}  // namespace

// Room for every set from the start, so that giving one back never allocates (it happens
// while a reader is destroyed).
BufferPool::BufferPool() { kept_.reserve(kKeptSets); }

std::unique_ptr<PageBuffers> BufferPool::take() {
  std::lock_guard lock(mu_);
  if (kept_.empty()) return std::make_unique<PageBuffers>();
  // Oldest first: readers that take and give back their columns in order keep the same
  // set for the same column, so each buffer grows only to its own column's pages.
  auto set = std::move(kept_.front());
  kept_.erase(kept_.begin());
  return set;
}

void BufferPool::give(std::unique_ptr<PageBuffers> set) {
  if (!set) return;
  std::lock_guard lock(mu_);
  if (kept_.size() < kKeptSets) kept_.push_back(std::move(set));
}

ColumnReader::ColumnReader(RandomAccess& source, ColumnPlan plan,
                           std::unique_ptr<PageBuffers> buffers)
    : source_(&source),
      plan_(std::move(plan)),
      pos_(plan_.start),
      rowsLeft_(plan_.numRows),
      buf_(std::move(buffers)) {}

Error ColumnReader::fail(const Error& e) const { return errorf("column %q: %w", plan_.name, e); }

Error ColumnReader::readHeader(size_t first, PageHeader& h, std::string_view& window) {
  int64_t remaining = plan_.end - pos_;
  if (remaining <= 0) return Error::msg("column chunk is cut short");
  size_t size = static_cast<size_t>(std::min<int64_t>(remaining, static_cast<int64_t>(first)));
  for (;;) {
    buf_->window.reset(size);
    if (Error e = source_->readAt(pos_, buf_->window.span())) {
      return Error::wrap(kPageReadFailed, e);
    }
    auto parsed = parsePageHeader(buf_->window);
    if (parsed.ok()) {
      h = *parsed;
      break;
    }
    if (static_cast<int64_t>(size) == remaining || size >= kMaxHeader) return parsed.error();
    size = static_cast<size_t>(std::min<int64_t>(remaining, static_cast<int64_t>(size) * 8));
  }
  if (static_cast<int64_t>(h.compressedSize) > remaining - static_cast<int64_t>(h.headerSize)) {
    return Error::msg("page header gives a page longer than its column chunk");
  }
  window = buf_->window;
  return Error();
}

Error ColumnReader::nextPage(int64_t skippable, int64_t& skipped) {
  skipped = 0;
  for (;;) {
    PageHeader h;
    std::string_view window;
    if (Error e = readHeader(skippable > 0 ? kSkipWindow : kHeaderWindow, h, window)) return e;
    int64_t bodyStart = pos_ + static_cast<int64_t>(h.headerSize);
    pos_ = bodyStart + h.compressedSize;
    auto type = static_cast<PageType>(h.type);
    if (type != PageType::kDataPage && type != PageType::kDataPageV2 &&
        type != PageType::kDictionaryPage) {
      continue;  // index pages and page types of later format versions carry no values here
    }
    int64_t rows = h.numValues;
    if (type != PageType::kDictionaryPage) {
      if (rows > rowsLeft_) return Error::msg("data page holds more rows than its column chunk");
      dataSeen_ = true;
      if (rows <= skippable) {
        // Skipped by its header: neither read nor decompressed.
        rowsLeft_ -= rows;
        skipped = rows;
        return Error();
      }
    }
    std::string_view body;
    size_t bodyOffset = h.headerSize;
    if (bodyOffset + static_cast<size_t>(h.compressedSize) <= window.size()) {
      body = window.substr(bodyOffset, static_cast<size_t>(h.compressedSize));
    } else {
      buf_->body.reset(static_cast<size_t>(h.compressedSize));
      if (Error e = source_->readAt(bodyStart, buf_->body.span())) {
        return Error::wrap(kPageReadFailed, e);
      }
      body = buf_->body;
    }
    if (type == PageType::kDictionaryPage) {
      if (Error e = loadDictionary(h, body))
        return Error::wrap("dictionary page is damaged (%w)", e);
      continue;
    }
    if (Error e = startDataPage(h, body)) return Error::wrap(kDataPageDamaged, e);
    return Error();
  }
}

Error ColumnReader::loadDictionary(const PageHeader& h, std::string_view body) {
  if (hasDictionary_ || dataSeen_) return Error::msg("it is not the chunk's first page");
  auto enc = static_cast<Encoding>(h.encoding);
  if (enc != Encoding::kPlain && enc != Encoding::kPlainDictionary) {
    return unsupportedEncoding(h.encoding);
  }
  auto size = static_cast<size_t>(h.uncompressedSize);
  if (Error e = decompress(plan_.codec, body, size, buf_->dict.page)) return e;
  if (Error e = quillmere::loadDictionary(buf_->dict, plan_.physicalType, h.numValues)) return e;
  hasDictionary_ = true;
  return Error();
}

Error ColumnReader::decompressPage(const PageHeader& h, std::string_view body, size_t size) {
  // Only plain text values are read straight after their block: they are what makes pages of
  // megabytes, and their decoder reads the page strictly front to back.
  streamed_ = plan_.codec == static_cast<int32_t>(Codec::kZstd) &&
              static_cast<Encoding>(h.encoding) == Encoding::kPlain &&
              plan_.physicalType == static_cast<int32_t>(PhysicalType::kByteArray) &&
              ZstdPage::suits(body, size, buf_->page);
  if (streamed_) return buf_->stream.start(body, size, buf_->page);
  return decompress(plan_.codec, body, size, buf_->page);
}

Error ColumnReader::startDataPage(const PageHeader& h, std::string_view body) {
  std::string_view values;
  size_t nonNull = static_cast<size_t>(h.numValues);
  size_t valuesStart = 0;  // where the values begin in the decompressed page
  streamed_ = false;       // until decompressPage starts a page that is read as it decodes
  if (static_cast<PageType>(h.type) == PageType::kDataPage) {
    auto size = static_cast<size_t>(h.uncompressedSize);
    if (Error e = decompressPage(h, body, size)) return e;
    values = buf_->page;
    if (plan_.maxDef > 0) {
      if (static_cast<Encoding>(h.defLevelEncoding) != Encoding::kRle) {
        return errorf("unsupported definition level encoding %s", encodingName(h.defLevelEncoding));
      }
      if (values.size() < 4) return Error::msg(kLevelsCutShort);
      if (Error e = reach(4)) return e;
      uint32_t len = static_cast<uint32_t>(static_cast<unsigned char>(values[0])) |
                     static_cast<uint32_t>(static_cast<unsigned char>(values[1])) << 8 |
                     static_cast<uint32_t>(static_cast<unsigned char>(values[2])) << 16 |
                     static_cast<uint32_t>(static_cast<unsigned char>(values[3])) << 24;
      if (len > values.size() - 4) return Error::msg(kLevelsCutShort);
      if (Error e = reach(4 + len)) return e;
      defs_ = RleDecoder(values.substr(4, len), 1);
      valuesStart = 4 + len;
      values = values.substr(valuesStart);
    }
  } else {
    // Levels come first and are never compressed; only the values may be.
    auto rep = static_cast<size_t>(h.repLevelsLength);
    auto def = static_cast<size_t>(h.defLevelsLength);
    if (plan_.maxDef > 0) defs_ = RleDecoder(body.substr(rep, def), 1);
    std::string_view packed = body.substr(rep + def);
    size_t size = static_cast<size_t>(h.uncompressedSize) - rep - def;
    if (h.isCompressed) {
      if (Error e = decompressPage(h, packed, size)) return e;
      values = buf_->page;
    } else {
      if (packed.size() != size) return Error::msg(kPageSizesDiffer);
      values = packed;
    }
    nonNull = static_cast<size_t>(h.numValues - h.numNulls);
  }
  if (streamed_ && h.numValues == 0) {
    if (Error e = buf_->stream.finish()) return e;  // no row will ask for it
    streamed_ = false;
  }
  if (streamed_) {
    values_ = makeStreamedDecoder(values, buf_->stream, valuesStart);
  } else {
    auto decoder = makeDecoder(h.encoding, plan_.physicalType, values, nonNull,
                               hasDictionary_ ? &buf_->dict : nullptr);
    if (!decoder.ok()) return decoder.error();
    values_ = std::move(decoder).value();
  }
  pageLeft_ = h.numValues;
  rowsLeft_ -= h.numValues;
  return Error();
}

Error ColumnReader::decodeStep(size_t k, ValueSink* sink, size_t column, size_t first) {
  size_t present = 0;
  if (Error e = decodeValues(k, present)) return Error::wrap(kDataPageDamaged, e);
  // A page decompressed as it is read is checked whole (its exact size, the frame's checksum)
  // before its last rows are handed out, as a page decompressed at once is before its first.
  if (streamed_ && static_cast<int64_t>(k) == pageLeft_) {
    if (Error e = buf_->stream.finish()) return Error::wrap(kDataPageDamaged, e);
  }
  if (sink == nullptr) return Error();
  bool isBytes = plan_.want == ValueType::kBytes;
  if (isBytes && present == k) {
    // No nulls among these rows: one call for all of them instead of one per value.
    sink->bytesRun(first, column, views_.data(), k);
    return Error();
  }
  for (size_t i = 0, j = 0; i < k; ++i) {
    if (plan_.maxDef > 0 && levels_[i] == 0) continue;
    if (isBytes) {
      sink->bytes(first + i, column, views_[j++]);
      continue;
    }
    int64_t v = ints_[j++];
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
      return errorf("value %d does not fit in 32 bits", v);
    }
    sink->int32(first + i, column, static_cast<int32_t>(v));
  }
  return Error();
}

Error ColumnReader::decodeValues(size_t k, size_t& present) {
  present = k;
  if (plan_.maxDef > 0) {
    if (levels_.size() < k) levels_.resize(k);
    if (Error e = defs_.get(levels_.data(), k)) return e;
    present = 0;
    for (size_t i = 0; i < k; ++i) {
      if (levels_[i] > 1) return errorf("definition level %d is out of range", levels_[i]);
      present += levels_[i];
    }
  }
  if (plan_.want == ValueType::kBytes) {
    if (views_.size() < present) views_.resize(present);
    if (Error e = values_->bytes(views_.data(), present)) return e;
  } else {
    if (ints_.size() < present) ints_.resize(present);
    if (Error e = values_->ints(ints_.data(), present)) return e;
  }
  return Error();
}

size_t ColumnReader::read(size_t n, ValueSink* sink, size_t column, size_t first, Error& err) {
  size_t done = 0;
  size_t steps = 0;
  while (done < n) {
    if (pageLeft_ == 0) {
      int64_t skipped = 0;
      if (Error e = nextPage(0, skipped)) {
        err = fail(e);
        return done;
      }
      continue;
    }
    size_t k = std::min({n - done, static_cast<size_t>(pageLeft_), kStep});
    if (Error e = decodeStep(k, sink, column, first + done)) {
      err = fail(e);
      return done;
    }
    done += k;
    ++steps;
    pageLeft_ -= static_cast<int64_t>(k);
  }
  // Values of two steps lie in the page only when no page began between them; one step's do.
  std::string_view extent;
  if (sink != nullptr && steps == 1 && plan_.want == ValueType::kBytes &&
      values_->lastExtent(extent)) {
    sink->extent(column, extent);
  }
  return done;
}

Error ColumnReader::ready(size_t& rows) {
  while (pageLeft_ == 0) {
    int64_t skipped = 0;
    if (Error e = nextPage(0, skipped)) return fail(e);
  }
  rows = std::min(static_cast<size_t>(pageLeft_), kStep);
  return Error();
}

Error ColumnReader::skip(int64_t n) {
  while (n > 0) {
    if (pageLeft_ == 0) {
      int64_t skipped = 0;
      if (Error e = nextPage(n, skipped)) return fail(e);
      n -= skipped;
      continue;
    }
    size_t k = static_cast<size_t>(std::min<int64_t>(n, pageLeft_));
    Error err;
    read(k, nullptr, 0, 0, err);
    if (err) return err;
    n -= static_cast<int64_t>(k);
  }
  return Error();
}

}  // namespace quillmere
