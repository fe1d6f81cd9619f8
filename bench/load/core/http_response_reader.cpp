/*
 * Cuts whole HTTP responses one at a time off the front of a growing byte buffer. takeResponse
 * finds the blank line that ends the head, has parseHead read the status and framing headers, and
 * then settles how far the body reaches: no body, chunked, counted, or up to the end of the
 * connection. While a piece is missing it returns nothing and leaves the buffer untouched, so the
 * caller appends more bytes and calls again, and parsing restarts from the front.
 */
#include "http_response_reader.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

namespace quorlane::load {

namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct Head {
  int status = 0;
  bool close = false;
  bool chunked = false;
  std::optional<std::size_t> length;
};

std::optional<Head> parseHead(std::string_view head) {
  // "HTTP/1.1 200 OK"
  auto lineEnd = head.find("\r\n");
  auto statusLine = head.substr(0, lineEnd);
  if (statusLine.rfind("HTTP/", 0) != 0) return std::nullopt;
  auto space = statusLine.find(' ');
  // In "HTTP/1.1 200" the space is at 8 and the size must be at least 12, so the three digits
  // exist before they are read.
  if (space == std::string_view::npos || statusLine.size() < space + 4) return std::nullopt;
  Head h;
  auto code = statusLine.substr(space + 1, 3);
  if (std::from_chars(code.data(), code.data() + 3, h.status).ec != std::errc()) return std::nullopt;
  auto rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    auto line = rest.substr(0, end);
    // The caller cuts the head before its blank line, so the last header has no CRLF; an empty
    // rest then ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    auto name = line.substr(0, colon);
    auto value = trim(line.substr(colon + 1));
    if (equalsIgnoreCase(name, "content-length")) {
      std::size_t n = 0;
      if (std::from_chars(value.data(), value.data() + value.size(), n).ec != std::errc())
        return std::nullopt;
      h.length = n;
    } else if (equalsIgnoreCase(name, "transfer-encoding")) {
      // The body is chunked when chunked is the last coding applied.
      auto comma = value.rfind(',');
      h.chunked = equalsIgnoreCase(trim(comma == std::string_view::npos ? value : value.substr(comma + 1)),
                                   "chunked");
    } else if (equalsIgnoreCase(name, "connection")) {
      h.close = equalsIgnoreCase(value, "close");
    }
  }
  return h;
}

// The decoded body and the bytes it took, or nothing while incomplete.
std::optional<std::pair<std::string, std::size_t>> takeChunked(std::string_view data) {
  std::string body;
  std::size_t at = 0;
  for (;;) {
    auto lineEnd = data.find("\r\n", at);
    if (lineEnd == std::string_view::npos) return std::nullopt;
    auto sizeText = data.substr(at, lineEnd - at);
    // Drops a chunk extension: "1a;x=y" leaves "1a", which is 26 bytes in hex.
    sizeText = sizeText.substr(0, sizeText.find(';'));
    std::size_t size = 0;
    auto [p, ec] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size, 16);
    if (ec != std::errc()) return std::make_pair(body, data.size());  // unreadable: the rest is this body
    at = lineEnd + 2;
    if (size == 0) {
      // Trailers up to the blank line.
      auto end = data.find("\r\n", at);
      // A line break found right at the current position is an empty line, which ends the
      // trailers.
      while (end != std::string_view::npos && end != at) {
        at = end + 2;
        end = data.find("\r\n", at);
      }
      if (end == std::string_view::npos) return std::nullopt;
      return std::make_pair(body, end + 2);
    }
    if (data.size() < at + size + 2) return std::nullopt;
    body.append(data.substr(at, size));
    // Steps over the data and its CRLF: in "5\r\nhello\r\n" the data starts at 3 and the next size
    // line at 10.
    at += size + 2;
  }
}

}  // namespace

std::optional<HttpResponse> takeResponse(std::string& stream, bool atEnd) {
  auto headEnd = stream.find("\r\n\r\n");
  if (headEnd == std::string::npos) {
    // Leftover bytes at the end still count as a status 0 answer, while an empty buffer gives
    // nothing, so a loop that drains it stops.
    if (!atEnd || stream.empty()) return std::nullopt;
    HttpResponse broken{0, true, stream};
    stream.clear();
    return broken;
  }
  auto head = parseHead(std::string_view(stream).substr(0, headEnd));
  if (!head) {
    HttpResponse broken{0, true, stream};
    stream.clear();
    return broken;
  }
  HttpResponse r{head->status, head->close, {}};
  auto bodyStart = headEnd + 4;
  std::string_view data = std::string_view(stream).substr(bodyStart);
  std::size_t used = 0;
  // Tested before the framing headers, because a 304 may carry a Content-Length without sending a
  // body, and waiting for those bytes would stall.
  bool bodiless = (head->status >= 100 && head->status < 200) || head->status == 204 || head->status == 304;
  if (bodiless) {
    used = 0;
  } else if (head->chunked) {
    // Chunked wins over a length when the head has both.
    auto chunked = takeChunked(data);
    if (!chunked) return std::nullopt;
    r.body = std::move(chunked->first);
    used = chunked->second;
  } else if (head->length) {
    if (data.size() < *head->length) return std::nullopt;
    used = *head->length;
    r.body = std::string(data.substr(0, used));
  } else {
    if (!atEnd) return std::nullopt;
    used = data.size();
    r.body = std::string(data);
    // The body took everything up to the end, so no further response can follow, whatever the
    // Connection header said.
    r.close = true;
  }
  // The body had to be copied out first, since data is a view into stream; bytes after this
  // response stay for the next call.
  stream.erase(0, bodyStart + used);
  return r;
}

}  // namespace quorlane::load
