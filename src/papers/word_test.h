#pragma once
// The words of a query tested against the texts of one record, or of a batch at once.

#include <cassert>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/text.h"
#include "papers/find.h"

namespace quillmere {

// The words of a query, tested against the texts of one record. A word never spans two texts
// (words hold no white space, and the texts are joined by spaces), so the joined text holds a
// word exactly when one of the texts does.
class WordTest {
 public:
  explicit WordTest(std::vector<std::string> words) : words_(std::move(words)) {
    for (const std::string& w : words_) {
      needles_.emplace_back(w);
      ascii_.push_back(isAscii(w));
    }
  }
  WordTest(const WordTest&) = delete;  // the needles point into words_
  WordTest& operator=(const WordTest&) = delete;

  // texts: at most kMaxTexts.
  bool matchesAll(std::span<const std::string_view> texts) {
    assert(texts.size() <= kMaxTexts);
    lowered_ = 0;
    for (size_t j = 0; j < words_.size(); ++j) {
      bool any = false;
      for (size_t i = 0; i < texts.size() && !any; ++i) any = holds(texts, i, j);
      if (!any) return false;
    }
    return true;
  }

  // False when some ASCII word occurs in none of the extents (each a stretch of bytes that
  // holds every text of one column of a batch, or nullopt when there is none), so that no
  // record of the batch can hold every word. The bytes between the texts may make a word seem
  // to occur; that only costs the test of each record.
  bool mayMatchAny(std::span<const std::optional<std::string_view>> extents) const {
    for (size_t j = 0; j < words_.size(); ++j) {
      if (!ascii_[j]) continue;
      bool somewhere = false;
      for (const auto& e : extents) {
        if (!e || find(*e, needles_[j]) != Found::kNo) {
          somewhere = true;
          break;
        }
      }
      if (!somewhere) return false;
    }
    return true;
  }

  static constexpr size_t kMaxTexts = 3;

 private:
  bool holds(std::span<const std::string_view> texts, size_t i, size_t j) {
    if (ascii_[j]) {
      Found f = find(texts[i], needles_[j]);
      if (f != Found::kLowerFirst) return f == Found::kYes;
    }
    // A non-ASCII word is only found in the lower-cased text.
    if ((lowered_ & (1u << i)) == 0) {
      text_[i].clear();
      appendLowerUnicode(text_[i], texts[i]);
      lowered_ |= 1u << i;
    }
    return find(text_[i], needles_[j]) == Found::kYes;
  }

  std::vector<std::string> words_;
  std::vector<Needle> needles_;  // views into words_
  std::vector<bool> ascii_;
  unsigned lowered_ = 0;         // bit i: text_[i] holds the current record's text i
  std::string text_[kMaxTexts];  // lower-cased texts, their capacity kept between records
};

}  // namespace quillmere
