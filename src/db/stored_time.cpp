#include "db/stored_time.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace quorlane::db {
namespace {

// Nanoseconds as the fraction after the seconds' point, trailing zeros gone.
std::string fractionDigits(std::uint32_t nanos) {
  if (nanos == 0) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%09u", static_cast<unsigned>(nanos % 1000000000u));
  std::string digits(buf);
  while (digits.back() == '0') digits.pop_back();
  return digits;
}

// A left-to-right reader over the stored text; every step either consumes
// exactly what it expects or reports failure.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  std::optional<int> digits(std::size_t count) {
    if (text_.size() - pos_ < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return value;
  }

  bool literal(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  std::string_view digitRun(std::size_t maxCount) {
    std::size_t start = pos_;
    while (pos_ < text_.size() && pos_ - start < maxCount && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return text_.substr(start, pos_ - start);
  }

  bool atEnd() const { return pos_ == text_.size(); }
  std::string_view consumed() const { return text_.substr(0, pos_); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// "YYYY-MM-DD HH:MM:SS" with an optional fraction of up to nine digits.
// Gives the RFC 3339 date and time (with the trimmed fraction), or nothing.
std::optional<std::string> readDateTime(Cursor& in) {
  auto year = in.digits(4);
  if (!year || !in.literal('-')) return std::nullopt;
  auto month = in.digits(2);
  if (!month || *month < 1 || *month > 12 || !in.literal('-')) return std::nullopt;
  auto day = in.digits(2);
  if (!day || *day < 1 || *day > daysInMonth(*year, *month) || !in.literal(' ')) return std::nullopt;
  auto hour = in.digits(2);
  if (!hour || *hour > 23 || !in.literal(':')) return std::nullopt;
  auto minute = in.digits(2);
  if (!minute || *minute > 59 || !in.literal(':')) return std::nullopt;
  auto second = in.digits(2);
  if (!second || *second > 59) return std::nullopt;
  std::string fraction;
  if (in.literal('.')) {
    std::string_view run = in.digitRun(9);
    if (run.empty()) return std::nullopt;
    fraction = std::string(run);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  }
  std::string out(in.consumed().substr(0, 19));
  out[10] = 'T';
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

// " +0800" after the time: the offset as RFC 3339 ("Z" when zero).
std::optional<std::string> readOffset(Cursor& in) {
  if (!in.literal(' ')) return std::nullopt;
  char sign = in.literal('+') ? '+' : (in.literal('-') ? '-' : '\0');
  if (sign == '\0') return std::nullopt;
  auto hours = in.digits(2);
  auto minutes = hours ? in.digits(2) : std::nullopt;
  if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  if (*hours == 0 && *minutes == 0) return "Z";
  // Room for any two ints: the bounds above are not something the
  // compiler can see when it checks the format's width.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, *hours, *minutes);
  return std::string(buf);
}

}  // namespace

std::string formatLoginTime(const std::tm& local, std::uint32_t nanos) {
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string out(stamp);
  std::string fraction = fractionDigits(nanos);
  if (!fraction.empty()) out += "." + fraction;

  long offset = local.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  long minutes = std::labs(offset) / 60;
  char zone[48];  // room for any long, though offsets are at most a day
  std::snprintf(zone, sizeof zone, " %c%02ld%02ld", sign, minutes / 60, minutes % 60);
  out += zone;
  out += ' ';
  out += local.tm_zone != nullptr ? local.tm_zone : "";
  return out;
}

std::string loginTimeNow() {
  auto now = std::chrono::system_clock::now();
  auto sinceEpoch = now.time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count();
  std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  localtime_r(&whole, &local);
  return formatLoginTime(local, static_cast<std::uint32_t>(nanos));
}

std::string databaseTime(std::chrono::system_clock::time_point at) {
  std::time_t whole = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

std::optional<std::string> sessionCutoff(const std::optional<std::chrono::seconds>& maxAge) {
  if (!maxAge) return std::nullopt;
  return databaseTime(std::chrono::system_clock::now() - *maxAge);
}

std::string storedTimeToRfc3339(std::string_view stored) {
  Cursor in(stored);
  auto dateTime = readDateTime(in);
  if (!dateTime) return std::string(stored);
  if (in.atEnd()) return *dateTime + "Z";
  auto offset = readOffset(in);
  // Whatever follows the offset (zone abbreviation, "m=" part) must at least
  // be set apart by a space; "+08001" is not an offset.
  if (!offset || !(in.atEnd() || in.literal(' '))) return std::string(stored);
  return *dateTime + *offset;
}

}  // namespace quorlane::db
