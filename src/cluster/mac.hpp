#pragma once
// HMAC-SHA-256 under the cluster's secret. The key is set once; each
// computation starts again from it, which spares re-deriving the key's pads
// for every message. One thread at a time: each user keeps its own.

#include <array>
#include <initializer_list>
#include <string_view>

struct evp_mac_ctx_st;

namespace quorlane::cluster {

class Mac {
 public:
  static constexpr std::size_t kSize = 32;
  using Digest = std::array<unsigned char, kSize>;

  explicit Mac(std::string_view key);
  ~Mac();
  Mac(const Mac&) = delete;
  Mac& operator=(const Mac&) = delete;

  // The MAC of the concatenation of `parts`.
  Digest compute(std::initializer_list<std::string_view> parts);
  // Whether `mac` is the MAC of `parts`, compared in constant time.
  bool verify(std::initializer_list<std::string_view> parts, std::string_view mac);

 private:
  evp_mac_ctx_st* ctx_ = nullptr;
};

}  // namespace quorlane::cluster
