#pragma once
// An in-process server with an admin password, and the requests the admin
// tests make against it over real HTTP.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/http_client.hpp"
#include "support/test_server.hpp"

namespace quorlane::testing {

inline constexpr const char* kAdminPassword = "op<&>pass word";

// The password is read once, when the server starts: set it first.
struct AdminPasswordEnv {
  explicit AdminPasswordEnv(const char* password) {
    if (password != nullptr) {
      ::setenv("QUORLANE_ADMIN_PASSWORD", password, 1);
    } else {
      ::unsetenv("QUORLANE_ADMIN_PASSWORD");
    }
  }
  ~AdminPasswordEnv() { ::unsetenv("QUORLANE_ADMIN_PASSWORD"); }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

class AdminServer {
 public:
  explicit AdminServer(const char* password = kAdminPassword, handler::Timings timings = fastTimings())
      : env_(password), server(timings) {}

  HttpResult call(const std::string& method, const std::string& target, const std::string& cookie = "",
                  const std::string& body = "", Headers headers = {}) {
    if (!cookie.empty()) headers.emplace_back("Cookie", cookie);
    return httpRequest(server.host(), server.port(), method, target, headers, body);
  }

  HttpResult login(const std::string& password) {
    return call("POST", "/api/admin/login", "", R"({"password":")" + password + R"("})",
                {{"Content-Type", "application/json"}});
  }

  // Logs in with the configured password; the Cookie header value that
  // carries the new session.
  std::string loginCookie() {
    auto res = login(kAdminPassword);
    EXPECT_EQ(res.body, "{\"ok\":true}\n");
    std::string setCookie = res.header("Set-Cookie");
    return setCookie.substr(0, setCookie.find(';'));
  }

 private:
  AdminPasswordEnv env_;

 public:
  TestServer server;
};

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string content;
  std::optional<std::string> filename = std::nullopt;
};

// Whether `text` has the shape of `pattern`, where '9' stands for any digit
// and every other character for itself.
inline bool hasShape(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

inline constexpr const char* kBoundary = "----QuorlaneFormBoundary7MA4YWxk";

inline std::string multipartBody(const std::vector<FormPart>& parts, bool closed = true) {
  std::string body;
  for (const auto& p : parts) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (p.filename) body += "; filename=\"" + *p.filename + "\"";
    body += "\r\n";
    if (p.filename) body += "Content-Type: application/zip\r\n";
    body += "\r\n" + p.content + "\r\n";
  }
  if (closed) body += std::string("--") + kBoundary + "--\r\n";
  return body;
}

inline Headers multipartHeaders() {
  return {{"Content-Type", std::string("multipart/form-data; boundary=") + kBoundary}};
}

}  // namespace quorlane::testing
