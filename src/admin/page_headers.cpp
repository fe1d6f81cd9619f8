#include "admin/page_headers.hpp"

#include <openssl/evp.h>

#include "admin/page.hpp"

namespace quorlane::admin {
namespace {

// 'sha256-<base64 of the digest>' for the text of the page's one element
// `tag`; 'none' when the page has no such element.
std::string elementHash(std::string_view page, std::string_view tag) {
  std::string open = "<" + std::string(tag) + ">";
  std::string close = "</" + std::string(tag) + ">";
  auto start = page.find(open);
  auto end = start == std::string_view::npos ? start : page.find(close, start);
  if (end == std::string_view::npos) return "'none'";
  std::string_view text = page.substr(start + open.size(), end - start - open.size());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int length = EVP_EncodeBlock(b64, digest, static_cast<int>(size));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(length)) + "'";
}

}  // namespace

std::string pagePolicy(std::string_view page) {
  // The hashes are taken from the page itself, so an edit of its script or
  // style can never leave a stale policy behind. The page builds its DOM
  // with createElement and textContent only, which Trusted Types allows.
  return "default-src 'none'; script-src " + elementHash(page, "script") + "; style-src " +
         elementHash(page, "style") +
         "; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'; "
         "require-trusted-types-for 'script'";
}

http::Response pageAnswer() {
  static const std::string kPolicy = pagePolicy(adminPage());
  http::Response r = http::Response::text(200, std::string(adminPage()), "text/html; charset=utf-8");
  r.set("Content-Security-Policy", kPolicy);
  r.set("X-Frame-Options", "DENY");
  r.set("X-Content-Type-Options", "nosniff");
  r.set("Referrer-Policy", "no-referrer");
  return r;
}

}  // namespace quorlane::admin
