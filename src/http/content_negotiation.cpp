#include "http/content_negotiation.hpp"

#include <optional>

#include "http/header_syntax.hpp"
#include "http/message.hpp"

namespace quorlane::http {
namespace {

// "0", "0.5", "1.000": at most three decimals, never above one.
std::optional<int> parseQvalue(std::string_view s) {
  if (s.empty() || (s[0] != '0' && s[0] != '1')) return std::nullopt;
  int whole = s[0] - '0';
  s.remove_prefix(1);
  int thousandths = 0;
  if (!s.empty()) {
    if (s[0] != '.' || s.size() > 4) return std::nullopt;
    int scale = 100;
    for (char c : s.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      thousandths += (c - '0') * scale;
      scale /= 10;
    }
  }
  if (whole == 1 && thousandths != 0) return std::nullopt;
  return whole * 1000 + thousandths;
}

struct CodingElement {
  std::string_view coding;
  int weight = 1000;
};

// One element of the list, "gzip" or "gzip;q=0.5"; nullopt when malformed.
std::optional<CodingElement> parseCodingElement(std::string_view text) {
  CodingElement e;
  std::size_t semicolon = text.find(';');
  e.coding = trimSpace(text.substr(0, semicolon));
  if (!isToken(e.coding)) return std::nullopt;
  while (semicolon != std::string_view::npos) {
    text = text.substr(semicolon + 1);
    semicolon = text.find(';');
    std::string_view param = trimSpace(text.substr(0, semicolon));
    std::size_t equals = param.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string_view name = trimSpace(param.substr(0, equals));
    if (!equalsIgnoreCase(name, "q")) continue;  // no other parameter means anything here
    auto q = parseQvalue(trimSpace(param.substr(equals + 1)));
    if (!q) return std::nullopt;
    e.weight = *q;
  }
  return e;
}

bool sameCoding(std::string_view a, std::string_view b) {
  auto canonical = [](std::string_view c) {
    return equalsIgnoreCase(c, "x-gzip") ? std::string_view("gzip") : c;
  };
  return equalsIgnoreCase(canonical(a), canonical(b));
}

// The opaque part of a tag with its quotes, "x" of W/"x"; nullopt when the
// element is not one tag.
std::optional<std::string_view> opaqueTag(std::string_view tag) {
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') return std::nullopt;
  for (char c : tag.substr(1, tag.size() - 2)) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || u < 0x21 || u == 0x7f) return std::nullopt;
  }
  return tag;
}

}  // namespace

int codingWeight(std::string_view acceptEncoding, std::string_view coding) {
  std::optional<int> named, any;
  ListElements elements(acceptEncoding);
  while (auto text = elements.next()) {
    auto e = parseCodingElement(*text);
    if (!e) continue;
    if (sameCoding(e->coding, coding)) {
      named = e->weight;
    } else if (e->coding == "*") {
      any = e->weight;
    }
  }
  if (named) return *named;
  if (any) return *any;
  return equalsIgnoreCase(coding, "identity") ? 1000 : 0;
}

bool noneMatchNames(std::string_view ifNoneMatch, std::string_view etag) {
  if (trimSpace(ifNoneMatch) == "*") return true;
  auto ours = opaqueTag(etag);
  if (!ours) return false;
  bool found = false;
  ListElements elements(ifNoneMatch);
  while (auto text = elements.next()) {
    auto tag = opaqueTag(*text);
    if (!tag) return false;
    if (*tag == *ours) found = true;
  }
  return found;
}

}  // namespace quorlane::http
