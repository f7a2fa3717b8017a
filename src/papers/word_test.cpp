/*
 * Splits a query into lower-cased words and tests one text through a temporary WordTest, which
 * gets its own copy of the words.
 */
#include "papers/word_test.h"

#include <cstdint>

#include "base/text.h"
#include "papers/search.h"

namespace quillmere {

std::vector<std::string> queryWords(std::string_view query) {
  std::string lowered;
  appendLowerUnicode(lowered, query);
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < lowered.size();) {
    size_t len;
    int32_t r = runeAt(lowered, i, len);
    if (isUnicodeSpace(r)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // gathered.
      word.clear();
    } else {
      word.append(lowered, i, len);
    }
    i += len;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool matchesText(const std::vector<std::string>& words, std::string_view text) {
  return WordTest(words).matchesAll({&text, 1});
}

}  // namespace quillmere
