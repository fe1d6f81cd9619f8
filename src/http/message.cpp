/*
 * Implements header lookup and replacement on the request and response records by a linear scan in
 * stored order, with equalsIgnoreCase() deciding what matches.
 */
#include "http/message.hpp"

namespace quorlane::http {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Folds just A to Z, whatever the locale; other bytes must be equal as they are.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string Request::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (equalsIgnoreCase(h.name, name)) return h.value;
  }
  return {};
}

// Tells a header sent with an empty value from an absent one, which header() can't.
bool Request::hasHeader(std::string_view name) const {
  for (const auto& h : headers) {
    if (equalsIgnoreCase(h.name, name)) return true;
  }
  return false;
}

// The first match keeps its place and its spelling of the name; without a match the header goes to
// the end.
void Response::set(std::string_view name, std::string value) {
  for (auto& h : headers) {
    if (equalsIgnoreCase(h.name, name)) {
      h.value = std::move(value);
      return;
    }
  }
  headers.push_back(Header{std::string(name), std::move(value)});
}

std::string Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (equalsIgnoreCase(h.name, name)) return h.value;
  }
  return {};
}

Response Response::text(int status, std::string body, std::string contentType) {
  Response r;
  r.status = status;
  r.set("Content-Type", std::move(contentType));
  r.body = std::move(body);
  return r;
}

}  // namespace quorlane::http
