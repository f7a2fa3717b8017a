/*
 * Turns the text of a wait request into a bounded duration, either from a plain number of seconds
 * or from a calendar date. The number is tried first; otherwise each date layout gets a fresh
 * reader over the whole text, and the first one that consumes it exactly supplies the fields.
 * Those fields are checked and converted to seconds since 1970, from which the current time is
 * subtracted. Text that fits neither reading ends as a zero wait, not as an error.
 */
#include "transfer/http_date.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "base/ascii.h"
#include "base/text.h"

namespace quillmere {

namespace {

constexpr const char* kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads one of the date layouts; a space in a layout matches a run of spaces.
class DateReader {
 public:
  // The calls chain, and the first mismatch clears ok_ for good. Later steps then match nothing,
  // so a caller checks only done() at the end. The reader keeps a view, so the text must outlive
  // it.
  explicit DateReader(std::string_view s) : s_(s) {}

  bool done() const { return ok_ && i_ == s_.size(); }

  DateReader& lit(std::string_view text) {
    for (char c : text) {
      if (!ok_) break;
      if (c == ' ') {
        // At least one space is required, then the whole run is skipped. This lets asctime's
        // padded day, as in "Nov  6", be read like "Nov 16".
        ok_ = i_ < s_.size() && s_[i_] == ' ';
        while (i_ < s_.size() && s_[i_] == ' ') ++i_;
      } else {
        ok_ = i_ < s_.size() && s_[i_] == c;
        ++i_;
      }
    }
    return *this;
  }
  // Stops at maxDigits and leaves further digits for the next step to refuse: with two digits
  // allowed, "006" yields 0 and the following literal meets "6". out is reset even after an
  // earlier mismatch, so no value survives from a previous layout.
  DateReader& num(int minDigits, int maxDigits, int& out) {
    out = 0;
    int n = 0;
    while (ok_ && n < maxDigits && i_ < s_.size() && isAsciiDigit(s_[i_])) {
      out = out * 10 + (s_[i_++] - '0');
      ++n;
    }
    if (n < minDigits) ok_ = false;
    return *this;
  }
  DateReader& weekday(bool full) {
    for (const char* day : kDays) {
      std::string_view name = full ? std::string_view(day) : std::string_view(day, 3);
      if (ok_ && equalFoldAscii(s_.substr(i_, name.size()), name)) {
        i_ += name.size();
        return *this;
      }
    }
    ok_ = false;
    return *this;
  }
  DateReader& month(int& out) {
    for (int m = 0; m < 12; ++m) {
      if (ok_ && equalFoldAscii(s_.substr(i_, 3), kMonths[m])) {
        i_ += 3;
        out = m + 1;
        return *this;
      }
    }
    ok_ = false;
    return *this;
  }
  // hh:mm:ss with an optional fraction of a second after the seconds.
  DateReader& clock(int& h, int& m, int& sec) {
    num(1, 2, h).lit(":").num(2, 2, m).lit(":").num(2, 2, sec);
    if (ok_ && i_ + 1 < s_.size() && (s_[i_] == '.' || s_[i_] == ',') && isAsciiDigit(s_[i_ + 1])) {
      ++i_;
      while (i_ < s_.size() && isAsciiDigit(s_[i_])) ++i_;
    }
    return *this;
  }
  // A zone abbreviation, read as UTC.
  DateReader& zone() {
    size_t n = 0;
    while (i_ + n < s_.size() && isAsciiUpper(s_[i_ + n])) ++n;
    // Three capitals pass whatever they are; four or five must end in T, so "CEST" passes and
    // "ABCD" does not.
    if (!ok_ || n < 3 || n > 5 || (n > 3 && s_[i_ + n - 1] != 'T')) {
      ok_ = false;
    } else {
      i_ += n;
    }
    return *this;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
  bool ok_ = true;
};

struct CivilTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::optional<int64_t> unixSeconds(const CivilTime& t) {
  static constexpr int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Second 60 is refused, so a leap second counts as a date that does not exist.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 || t.minute > 59 || t.second > 59)
    return std::nullopt;
  int limit = kDaysIn[t.month - 1] + (t.month == 2 && isLeap(t.year) ? 1 : 0);
  if (t.day > limit) return std::nullopt;
  // Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
  int64_t y = t.year - (t.month <= 2 ? 1 : 0);
  // Division truncates toward zero, so negative years are shifted first to round down: -1 gives
  // era -1, and yoe stays within 0 to 399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Years are counted from March, which puts the leap day last. 6 November gives (153 * 8 + 2) / 5
  // + 5 = 250 days after 1 March.
  int64_t doy = (153 * (t.month + (t.month > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
  int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// A decimal integer with an optional sign, as a 64-bit value.
std::optional<int64_t> parseSignedDecimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::optional<int64_t> n = parseDecimal(s);
  if (!n) return std::nullopt;
  return negative ? -*n : *n;
}

}  // namespace

std::optional<int64_t> parseHttpDate(std::string_view text) {
  // Shared by the three attempts; it is used only after done(), when the successful layout has set
  // every field itself.
  CivilTime t;
  {  // Sun, 06 Nov 1994 08:49:37 GMT
    DateReader r(text);
    r.weekday(false).lit(", ").num(2, 2, t.day).lit(" ").month(t.month).lit(" ").num(4, 4, t.year);
    r.lit(" ").clock(t.hour, t.minute, t.second).lit(" GMT");
    if (r.done()) return unixSeconds(t);
  }
  {  // Sunday, 06-Nov-94 08:49:37 GMT
    DateReader r(text);
    r.weekday(true).lit(", ").num(2, 2, t.day).lit("-").month(t.month).lit("-").num(2, 2, t.year);
    r.lit(" ").clock(t.hour, t.minute, t.second).lit(" ").zone();
    t.year += t.year >= 69 ? 1900 : 2000;
    if (r.done()) return unixSeconds(t);
  }
  {  // Sun Nov  6 08:49:37 1994
    DateReader r(text);
    r.weekday(false).lit(" ").month(t.month).lit(" ").num(1, 2, t.day);
    r.lit(" ").clock(t.hour, t.minute, t.second).lit(" ").num(4, 4, t.year);
    if (r.done()) return unixSeconds(t);
  }
  return std::nullopt;
}

std::chrono::nanoseconds pauseFor(std::string_view text,
                                  std::chrono::system_clock::time_point now) {
  constexpr std::chrono::seconds kLongestWait{86400};
  if (std::optional<int64_t> n = parseSignedDecimal(text)) {
    // A number outside the range is not clamped: 90000 falls through to the date reader, which
    // refuses it, and the wait is zero.
    if (*n >= 1 && *n <= kLongestWait.count()) return std::chrono::seconds(*n);
  }
  std::optional<int64_t> at = parseHttpDate(text);
  if (!at) return std::chrono::nanoseconds(0);
  // Compared in whole seconds first: a date after 2262 or before 1677 does not fit in the
  // clock's nanoseconds, and a publisher must not park a worker for longer than a day.
  int64_t nowSeconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  if (*at <= nowSeconds) return std::chrono::nanoseconds(0);
  if (*at - nowSeconds > kLongestWait.count()) return kLongestWait;
  // Keeps the fraction of the current second: at 100.4 s, a date at 102 s gives 1.6 s.
  std::chrono::nanoseconds wait = std::chrono::seconds(*at) - now.time_since_epoch();
  return std::min<std::chrono::nanoseconds>(wait, kLongestWait);
}

}  // namespace quillmere
