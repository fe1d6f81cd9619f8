#pragma once
// Plain HTTP request and response records. Route handlers see only these;
// the Beast types stay inside the server's own files.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorlane::http {

struct Header {
  std::string name;
  std::string value;
};

// Case-insensitive ASCII comparison, as header names require.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

struct Request {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // the raw request target, e.g. "/updates/a%20b.zip?x=1"
  // The target's path, still percent-encoded; also for a target sent in
  // absolute form ("http://host/updates/x"), whose host then replaces the
  // Host header.
  std::string path;
  // The query string without '?', may be empty; a malformed parameter is
  // left out, the others stay as sent.
  std::string query;
  std::vector<Header> headers;
  std::string body;
  std::string remoteAddress;

  // The first header of that name (case-insensitive); empty when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
  // When filePath is set, the body is the byte range [fileOffset,
  // fileOffset + fileLength) of that file, streamed without loading it whole;
  // `body` is then ignored.
  std::string filePath;
  std::uint64_t fileOffset = 0;
  std::uint64_t fileLength = 0;
  // HEAD answers carry the headers of the GET answer but no body.
  bool headOnly = false;
  // Close the connection after this response.
  bool close = false;

  // Replaces any header of that name.
  void set(std::string_view name, std::string value);
  std::string header(std::string_view name) const;

  static Response text(int status, std::string body, std::string contentType = "text/plain; charset=utf-8");
};

}  // namespace quorlane::http
