#include "cluster/mac.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdlib>
#include <string>

namespace quorlane::cluster {
namespace {

// Without HMAC-SHA-256 nothing between instances could be trusted; a
// library that lacks it is a broken installation, not a condition to run in.
[[noreturn]] void unusable() { std::abort(); }

}  // namespace

Mac::Mac(std::string_view key) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) unusable();
  ctx_ = EVP_MAC_CTX_new(mac);
  EVP_MAC_free(mac);  // the context keeps its own reference
  if (ctx_ == nullptr) unusable();
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  // An empty key is a valid HMAC key, but OpenSSL wants a non-null pointer.
  static const unsigned char kNoKey = 0;
  const auto* k = key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_MAC_init(ctx_, k, key.size(), params) != 1) unusable();
}

Mac::~Mac() { EVP_MAC_CTX_free(ctx_); }

Mac::Digest Mac::compute(std::initializer_list<std::string_view> parts) {
  // A null key starts again from the one set at construction.
  if (EVP_MAC_init(ctx_, nullptr, 0, nullptr) != 1) unusable();
  for (auto part : parts) {
    if (!part.empty() &&
        EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(part.data()), part.size()) != 1)
      unusable();
  }
  Digest out{};
  std::size_t written = 0;
  if (EVP_MAC_final(ctx_, out.data(), &written, out.size()) != 1 || written != kSize) unusable();
  return out;
}

bool Mac::verify(std::initializer_list<std::string_view> parts, std::string_view mac) {
  if (mac.size() != kSize) return false;
  Digest expected = compute(parts);
  return CRYPTO_memcmp(expected.data(), mac.data(), kSize) == 0;
}

}  // namespace quorlane::cluster
