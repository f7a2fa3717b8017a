#pragma once
// ColumnReader: walks the pages of one column chunk of a flat column (maximum repetition level
// 0, maximum definition level 0 for required and 1 for optional columns) and hands its values
// out row by row.
//
// The chunk is read page by page from its byte range: one page header, then that page's body,
// so memory holds one compressed and one decompressed page (and the chunk's dictionary), in
// buffers the reader is given and hands back when it is done (see BufferPool).
// Skipping rows passes over whole data pages by their headers' value counts without reading
// or decompressing their bodies.
//
// Errors name the column and the broken structure: "column %q: page header is damaged (...)",
// "column %q: data page is damaged (...)", "column %q: dictionary page is damaged (...)",
// "column %q: column chunk is cut short", and the source's read errors, wrapped.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "parquet/buffer.h"
#include "parquet/codec.h"
#include "parquet/encoding.h"
#include "parquet/page.h"
#include "parquet/reader.h"

namespace quillmere {

// The buffers one column reader decodes with.
struct PageBuffers {
  PageBuffer window;  // page header and, when it fits, the body
  PageBuffer body;    // a body that did not fit in window
  PageBuffer page;    // decompressed page
  ZstdPage stream;    // decompresses page as its values are read (pages of plain text)
  Dictionary dict;
};

// The buffer sets of finished readers, kept by their file for the next readers: a scan of row
// group after row group then decodes into the memory of the first instead of fresh pages.
class BufferPool {
 public:
  BufferPool();
  // The set kept longest, or a new empty one.
  std::unique_ptr<PageBuffers> take();
  // Keeps set (up to a few sets; further ones are freed).
  void give(std::unique_ptr<PageBuffers> set);

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<PageBuffers>> kept_;
};

struct ColumnPlan {
  std::string name;  // for messages
  int32_t physicalType = 0;
  int32_t codec = 0;
  int maxDef = 0;     // 0 required, 1 optional
  int64_t start = 0;  // byte range of the chunk in the file
  int64_t end = 0;
  int64_t numRows = 0;  // rows of the row group
  ValueType want = ValueType::kBytes;
};

class ColumnReader {
 public:
  ColumnReader(RandomAccess& source, ColumnPlan plan, std::unique_ptr<PageBuffers> buffers);

  // Decodes the next n rows (n at most the rows left) and gives each non-null value to sink
  // as column `column` of batch row first + i; a null sink discards them. Returns the rows
  // completed; err is set when fewer than n were.
  size_t read(size_t n, ValueSink* sink, size_t column, size_t first, Error& err);
  // Makes a data page current (reading the next one when the current page is used up; the
  // chunk must have rows left) and gives how many rows a read can take from it in one decoding
  // step (at least 1). A read of at most that many rows leaves the page and the decoder as
  // they are, so the views it gave out stay valid until the next read or skip.
  Error ready(size_t& rows);
  // Skips the next n rows (at most the rows left).
  Error skip(int64_t n);
  // Hands the buffers back (for a pool); the reader must not be used afterwards.
  std::unique_ptr<PageBuffers> releaseBuffers() { return std::move(buf_); }

 private:
  Error nextPage(int64_t skippable, int64_t& skipped);
  // Reads the header at pos_, reading first bytes at once (more when the header is longer).
  Error readHeader(size_t first, PageHeader& h, std::string_view& window);
  Error loadDictionary(const PageHeader& h, std::string_view body);
  Error startDataPage(const PageHeader& h, std::string_view body);
  // Decompresses a data page's body, or starts decompressing it as its values are read when
  // that pays (streamed_).
  Error decompressPage(const PageHeader& h, std::string_view body, size_t size);
  // The page's first n bytes, once decompressed.
  Error reach(size_t n) { return streamed_ ? buf_->stream.need(n) : Error(); }
  // Hands out the next k rows of the current page; decodeValues decodes their levels and values
  // and counts the values that are not null.
  Error decodeStep(size_t k, ValueSink* sink, size_t column, size_t first);
  Error decodeValues(size_t k, size_t& present);
  Error fail(const Error& e) const;

  RandomAccess* source_;
  ColumnPlan plan_;
  int64_t pos_;           // next page header
  int64_t rowsLeft_;      // rows of the chunk not yet handed out or skipped
  int64_t pageLeft_ = 0;  // rows of the current data page not yet handed out
  bool dataSeen_ = false;
  bool hasDictionary_ = false;
  bool streamed_ = false;  // the current page is decompressed as it is read (buf_->stream)
  std::unique_ptr<PageBuffers> buf_;
  RleDecoder defs_;
  std::unique_ptr<ValueDecoder> values_;
  std::vector<uint32_t> levels_;
  std::vector<std::string_view> views_;
  std::vector<int64_t> ints_;
};

}  // namespace quillmere
