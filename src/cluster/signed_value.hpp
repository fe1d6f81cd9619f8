#pragma once
// The values an instance writes in Redis for the others to read, signed so
// that nobody without the secret can write one that is believed, nor move
// one under another key.
//
// Stored as: the writer's epoch (8 bytes, big-endian), the value, then the
// HMAC-SHA-256 of a fixed label, the key's name (its length first), the
// epoch and the value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/mac.hpp"

namespace quorlane::cluster {

std::string signValue(Mac& mac, std::string_view key, std::uint64_t epoch, std::string_view value);

struct OpenedValue {
  std::uint64_t epoch = 0;
  std::string_view value;  // into the stored bytes
};

// Nothing when `stored` is not a value signed for `key`.
std::optional<OpenedValue> openValue(Mac& mac, std::string_view key, std::string_view stored);

}  // namespace quorlane::cluster
