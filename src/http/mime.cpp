/*
 * Parses media types with their parameters, and picks a content type from a file name or from
 * leading bytes. parseMediaType() drives a Reader over the value from left to right and fails at
 * the first thing out of place; names are lowered on the way in, while parameter values keep their
 * case. The two lookups share no state with it: typeByExtension() may answer with nothing, whereas
 * sniffContentType() ends in a fallback and so has an answer for any input.
 */
#include "http/mime.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "http/header_syntax.hpp"

namespace quorlane::http {
namespace {

bool isSpecial(char c) {
  constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
  return kSpecials.find(c) != std::string_view::npos;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// A cursor over a header value; every step either consumes what it expects
// or leaves the position where it was.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool done() const { return i_ == s_.size(); }
  // Must not be called at the end of the value; callers test done() first.
  char peek() const { return s_[i_]; }
  bool take(char c) {
    if (done() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  void skipSpace() {
    while (!done() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  // Empty when the next character can't be in a token. '/', ';' and '=' can't, which is what ends
  // a type, a subtype and a parameter name.
  std::string_view token() {
    std::size_t start = i_;
    while (!done() && isTokenChar(s_[i_])) ++i_;
    return s_.substr(start, i_ - start);
  }
  // After the opening quote. Browsers that send a full Windows path do not
  // escape its backslashes, so a backslash escapes only a character that
  // would need it; before anything else it stands for itself.
  bool quoted(std::string& out) {
    while (!done()) {
      char c = s_[i_++];
      if (c == '"') return true;
      if (c == '\\' && !done() && isSpecial(s_[i_])) {
        out += s_[i_++];
        continue;
      }
      auto u = static_cast<unsigned char>(c);
      // Bytes from 0x80 up pass, so a UTF-8 file name comes through unchanged.
      if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
      out += c;
    }
    // The value ended before the closing quote.
    return false;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

util::Error malformed() { return util::makeError("mime: malformed media type"); }

}  // namespace

std::string MediaType::param(std::string_view name) const {
  // The lookup is exact and the keys are lower case, so `name` must be given in lower case.
  auto it = params.find(std::string(name));
  return it == params.end() ? std::string() : it->second;
}

util::Result<MediaType> parseMediaType(std::string_view value) {
  Reader in(value);
  MediaType mt;
  in.skipSpace();
  std::string_view type = in.token();
  if (type.empty()) return malformed();
  mt.type = lowered(type);
  // The subtype is optional because Content-Disposition values are read here too: "form-data" has
  // none.
  if (in.take('/')) {
    std::string_view sub = in.token();
    if (sub.empty()) return malformed();
    mt.type += '/';
    mt.type += lowered(sub);
  }
  while (true) {
    in.skipSpace();
    if (in.done()) break;
    if (!in.take(';')) return malformed();
    in.skipSpace();
    // Nothing is consumed here; the next round skips the ';' through take(), or stops at the end.
    if (in.done() || in.peek() == ';') continue;  // stray semicolons are harmless
    std::string name = lowered(in.token());
    if (name.empty()) return malformed();
    in.skipSpace();
    if (!in.take('=')) return malformed();
    in.skipSpace();
    std::string val;
    // Quotes make an empty value possible: name="" is accepted, a bare name= is not.
    if (in.take('"')) {
      if (!in.quoted(val)) return malformed();
    } else {
      val = in.token();
      if (val.empty()) return malformed();
    }
    // emplace() keeps the first value and reports the clash. As names are already lowered, "Name"
    // and "name" count as the same one.
    if (!mt.params.emplace(std::move(name), std::move(val)).second) {
      return util::makeError("mime: duplicate parameter name");
    }
  }
  return mt;
}

std::string_view typeByExtension(std::string_view fileName) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTable{{
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".gz", "application/gzip"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
      {".zip", "application/zip"},
  }};
  // The directory part is cut off first so that a dot in it doesn't count: "v1.2/readme" has no
  // extension, and "v1.2/a.tar.GZ" is looked up as ".gz".
  std::size_t slash = fileName.rfind('/');
  std::string_view base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext = lowered(base.substr(dot));
  for (const auto& [e, type] : kTable) {
    if (e == ext) return type;
  }
  return {};
}

namespace {

bool isSniffSpace(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

// An HTML opening such as "<html" or "<!--", matched without regard to case
// and followed by a byte that ends a tag name.
bool startsWithHtmlTag(std::string_view data) {
  static constexpr std::array<std::string_view, 17> kTags{
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (std::string_view tag : kTags) {
    // One byte beyond the tag is needed for the test of its end, so a text that stops right after
    // "<html" doesn't match.
    if (data.size() <= tag.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < tag.size() && same; ++i) {
      char c = data[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == tag[i];
    }
    char end = data[tag.size()];
    // The end byte keeps short tags from matching longer words: "<a>" is found, but "<abbr>" has
    // 'b' after "<A" and is not.
    if (same && (end == ' ' || end == '>')) return true;
  }
  return false;
}

bool looksBinary(unsigned char c) {
  // Tab, line feed, form feed, carriage return and escape (0x1b) are left out as they occur in
  // text. Bytes from 0x80 up aren't binary either, so UTF-8 text stays text.
  return c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f);
}

}  // namespace

std::string_view sniffContentType(std::string_view head) {
  head = head.substr(0, std::min(head.size(), kSniffLength));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSignatures{{
      {"PK\x03\x04", "application/zip"},
      {"\x1f\x8b\x08", "application/x-gzip"},
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"\xff\xd8\xff", "image/jpeg"},
      {"%PDF-", "application/pdf"},
  }};
  // Signatures must stand at the very start and are tried before the text check: "%PDF-" is
  // printable and could otherwise end up as plain text.
  for (const auto& [magic, type] : kSignatures) {
    if (head.starts_with(magic)) return type;
  }
  std::size_t first = 0;
  while (first < head.size() && isSniffSpace(static_cast<unsigned char>(head[first]))) ++first;
  if (startsWithHtmlTag(head.substr(first))) return "text/html; charset=utf-8";
  // Also true for empty content, which is therefore reported as plain text.
  if (std::none_of(head.begin(), head.end(),
                   [](char c) { return looksBinary(static_cast<unsigned char>(c)); })) {
    return "text/plain; charset=utf-8";
  }
  return "application/octet-stream";
}

}  // namespace quorlane::http
