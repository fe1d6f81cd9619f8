#include "http/http_date.hpp"

#include <array>
#include <cstdio>

namespace quorlane::http {
namespace {

using namespace std::chrono;

// The order matters: formatHttpDate() indexes this with weekday::c_encoding(), which counts from
// Sunday as 0.
constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                    "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  bool done() const { return s_.empty(); }
  bool literal(std::string_view lit) {
    if (!s_.starts_with(lit)) return false;
    s_.remove_prefix(lit.size());
    return true;
  }
  // Takes exactly `digits` digits, with no sign or space. On failure nothing is consumed, though
  // `out` may already have changed.
  bool number(std::size_t digits, int& out) {
    if (s_.size() < digits) return false;
    out = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      if (s_[i] < '0' || s_[i] > '9') return false;
      out = out * 10 + (s_[i] - '0');
    }
    s_.remove_prefix(digits);
    return true;
  }
  template <std::size_t N>
  bool oneOf(const std::array<std::string_view, N>& names, int& index) {
    // A short name also matches the start of a long one: "Sunday, 06-Nov-94" passes kDays as
    // "Sun", and readFixdate() then fails at the comma, leaving the text to readRfc850().
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(names[i])) {
        index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  // "hh:mm:ss"
  bool clock(int& h, int& m, int& s) {
    return number(2, h) && literal(":") && number(2, m) && literal(":") && number(2, s);
  }

 private:
  std::string_view s_;
};

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool readFixdate(std::string_view text, Fields& f) {
  Cursor c(text);
  int weekday = 0;
  return c.oneOf(kDays, weekday) && c.literal(", ") && c.number(2, f.day) && c.literal(" ") &&
         c.oneOf(kMonths, f.month) && c.literal(" ") && c.number(4, f.year) && c.literal(" ") &&
         c.clock(f.hour, f.minute, f.second) && c.literal(" GMT") && c.done();
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year from 69 on is of the
// twentieth century, below that of the twenty-first.
bool readRfc850(std::string_view text, Fields& f) {
  Cursor c(text);
  int weekday = 0;
  if (!(c.oneOf(kLongDays, weekday) && c.literal(", ") && c.number(2, f.day) && c.literal("-") &&
        c.oneOf(kMonths, f.month) && c.literal("-") && c.number(2, f.year) && c.literal(" ") &&
        c.clock(f.hour, f.minute, f.second) && c.literal(" GMT") && c.done())) {
    return false;
  }
  f.year += f.year >= 69 ? 1900 : 2000;
  return true;
}

// "Sun Nov  6 08:49:37 1994": the day is padded with a space, not a zero.
bool readAsctime(std::string_view text, Fields& f) {
  Cursor c(text);
  int weekday = 0;
  if (!(c.oneOf(kDays, weekday) && c.literal(" ") && c.oneOf(kMonths, f.month) && c.literal(" "))) {
    return false;
  }
  // The separating space is already consumed, so another one means a padded day: "Nov  6" reads
  // one digit here, "Nov 16" reads two.
  if (!(c.literal(" ") ? c.number(1, f.day) : c.number(2, f.day))) return false;
  return c.literal(" ") && c.clock(f.hour, f.minute, f.second) && c.literal(" ") && c.number(4, f.year) &&
         c.done();
}

}  // namespace

std::string formatHttpDate(sys_seconds t) {
  // Rounds down, not towards zero, so times before 1970 work too: -1 second is the day before the
  // epoch at 23:59:59.
  sys_days day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<seconds> time{t - day};
  // The text takes 29 characters and a terminating zero as long as the year has four digits.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[weekday{day}.c_encoding()].data(), static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1].data(), static_cast<int>(ymd.year()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return buf;
}

std::string httpDateNow() {
  // Every answer carries one, and the text changes once a second: each
  // thread keeps the last one it wrote.
  thread_local sys_seconds last{};
  thread_local std::string text;
  const auto now = floor<seconds>(system_clock::now());
  if (text.empty() || now != last) {
    last = now;
    text = formatHttpDate(now);
  }
  return text;
}

std::optional<sys_seconds> parseHttpDate(std::string_view text) {
  Fields f;
  // A reader that fails may leave numbers in `f`; the one that succeeds writes all six fields, so
  // none of them survive.
  if (!readFixdate(text, f) && !readRfc850(text, f) && !readAsctime(text, f)) return std::nullopt;
  // Month indexes start at 0 in kMonths: "Nov" is 10 and becomes month 11.
  year_month_day ymd{year{f.year}, month{static_cast<unsigned>(f.month + 1)},
                     day{static_cast<unsigned>(f.day)}};
  // Digits alone don't make a date: 30 Feb, day 00 and 24:00:00 are refused here, and so is a leap
  // second written as :60.
  if (!ymd.ok() || f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  return sys_days{ymd} + hours{f.hour} + minutes{f.minute} + seconds{f.second};
}

}  // namespace quorlane::http
