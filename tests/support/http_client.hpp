#pragma once
// Blocking HTTP helpers for tests: one request per call, or raw bytes in and
// whatever the server answers out.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace quorlane::testing {

struct HttpResult {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(const std::string& name) const;  // case-insensitive; "" if absent
};

HttpResult httpRequest(const std::string& host, unsigned short port, const std::string& method,
                       const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers = {},
                       const std::string& body = "");

// Writes `bytes`, then reads until the server closes the connection or
// `timeout` passes; returns what was read.
std::string rawExchange(const std::string& host, unsigned short port, const std::string& bytes,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

}  // namespace quorlane::testing
