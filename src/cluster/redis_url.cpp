#include "cluster/redis_url.hpp"

#include <charconv>

#include "cluster/link.hpp"

namespace quorlane::cluster {
namespace {

constexpr std::string_view kScheme = "redis://";
constexpr std::string_view kTlsScheme = "rediss://";
constexpr std::string_view kMask = "***";

// The span of the user part ("user:password") between the scheme and the
// last '@', if there is one. The last '@' rather than the first, so that a
// password holding a raw '@' is still taken whole (and masked whole).
bool userSpan(std::string_view url, std::size_t& begin, std::size_t& end) {
  std::size_t scheme = url.find("://");
  begin = scheme == std::string_view::npos ? 0 : scheme + 3;
  end = url.rfind('@');
  return end != std::string_view::npos && end >= begin;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns p%40x into p@x (4 * 16 + 0 = 64, the code of '@'). A '%' without two hex digits after it
// fails, and `out` then holds just the part decoded so far.
bool percentDecode(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return false;
    int high = hexDigit(text[i + 1]);
    int low = hexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

// A whole decimal number in [low, high], nothing else.
bool number(std::string_view text, int low, int high, int& out) {
  // Nine digits at most always fit an int; longer text is refused even if it is mostly leading
  // zeros.
  if (text.empty() || text.size() > 9) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= low && out <= high;
}

bool validHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

}  // namespace

util::Result<RedisUrl> parseRedisUrl(std::string_view url) {
  RedisUrl out;
  out.tls = url.starts_with(kTlsScheme);
  if (!out.tls && !url.starts_with(kScheme)) {
    return util::makeError("the Redis URL must begin with redis:// (or rediss:// for TLS)");
  }
  std::string_view rest = url.substr(out.tls ? kTlsScheme.size() : kScheme.size());

  std::size_t userBegin = 0;
  std::size_t userEnd = 0;
  if (userSpan(url, userBegin, userEnd)) {
    std::string_view userInfo = url.substr(userBegin, userEnd - userBegin);
    std::size_t colon = userInfo.find(':');
    if (colon == std::string_view::npos) {
      return util::makeError("the Redis URL's user part must be [user]:password@");
    }
    if (!percentDecode(userInfo.substr(0, colon), out.user) ||
        !percentDecode(userInfo.substr(colon + 1), out.password)) {
      return util::makeError("the Redis URL's user part has a bad %-escape");
    }
    if (out.password.empty()) return util::makeError("the Redis URL names a user but no password");
    rest = url.substr(userEnd + 1);
  }

  std::size_t slash = rest.find('/');
  std::string_view hostPort = rest.substr(0, slash);
  if (slash != std::string_view::npos) {
    std::string_view db = rest.substr(slash + 1);
    if (!db.empty() && !number(db, 0, 1'000'000, out.database)) {
      return util::makeError("the Redis URL's database must be a number (0, 1, ...) and end the URL");
    }
  }

  std::string_view portText;
  bool hasPort = false;
  if (hostPort.starts_with('[')) {
    std::size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return util::makeError("the Redis URL's IPv6 host lacks its ']'");
    out.host = std::string(hostPort.substr(1, close - 1));
    if (out.host.empty() || out.host.find_first_not_of("0123456789abcdefABCDEF:.%") != std::string::npos) {
      return util::makeError("the Redis URL's IPv6 host is not an address");
    }
    std::string_view after = hostPort.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return util::makeError("the Redis URL has junk after its IPv6 host");
      portText = after.substr(1);
      hasPort = true;
    }
  } else {
    std::size_t colon = hostPort.find(':');
    out.host = std::string(hostPort.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = hostPort.substr(colon + 1);
      hasPort = true;
    }
    for (char c : out.host) {
      if (!validHostChar(c))
        return util::makeError("the Redis URL's host has characters a host name cannot have");
    }
  }
  if (out.host.empty()) return util::makeError("the Redis URL has no host");
  if (hasPort && !number(portText, 1, 65535, out.port)) {
    return util::makeError("the Redis URL's port must be a number from 1 to 65535");
  }
  return out;
}

std::string maskedRedisUrl(std::string_view url) {
  std::size_t begin = 0;
  std::size_t end = 0;
  if (!userSpan(url, begin, end)) return std::string(url);
  std::string_view userInfo = url.substr(begin, end - begin);
  std::size_t colon = userInfo.find(':');
  std::string out(url.substr(0, begin));
  // Without a ':' the whole part may be a password (some clients read it so).
  if (colon != std::string_view::npos) out.append(userInfo.substr(0, colon + 1));
  out.append(kMask);
  out.append(url.substr(end));
  return out;
}

}  // namespace quorlane::cluster
