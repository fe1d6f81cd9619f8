#pragma once
// Serving the files of one directory over GET and HEAD: byte ranges,
// Last-Modified with the date-based conditional requests, a content type
// from the name or the first bytes, and an HTML list for the directory
// itself. Files are never read into memory: the answer names a byte range of
// the file and the server streams it.

#include <filesystem>
#include <string_view>

#include "http/message.hpp"

namespace quorlane::http {

// Answers `req` from the file that the request path names below `urlPrefix`
// (which ends with '/'). The path is percent-decoded once; a ".." element is
// refused, and a name that resolves (through links) outside `root` is
// answered as missing. The prefix itself gets the list of the files of
// `root`; other directories are not served. Methods other than GET and HEAD
// get 405 with an Allow header.
Response serveStatic(const Request& req, const std::filesystem::path& root, std::string_view urlPrefix);

}  // namespace quorlane::http
