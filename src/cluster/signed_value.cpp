#include "cluster/signed_value.hpp"

#include "cluster/wire_integers.hpp"

namespace quorlane::cluster {
namespace {

constexpr std::string_view kLabel{"quorlane value\0", 15};

std::string lengthOf(std::string_view key) {
  std::string out;
  appendU64(out, key.size());
  return out;
}

}  // namespace

std::string signValue(Mac& mac, std::string_view key, std::uint64_t epoch, std::string_view value) {
  std::string out;
  out.reserve(8 + value.size() + Mac::kSize);
  appendU64(out, epoch);
  out.append(value);
  auto digest = mac.compute({kLabel, lengthOf(key), key, out});
  out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return out;
}

std::optional<OpenedValue> openValue(Mac& mac, std::string_view key, std::string_view stored) {
  if (stored.size() < 8 + Mac::kSize) return std::nullopt;
  std::string_view signedPart = stored.substr(0, stored.size() - Mac::kSize);
  if (!mac.verify({kLabel, lengthOf(key), key, signedPart}, stored.substr(signedPart.size())))
    return std::nullopt;
  return OpenedValue{readU64(signedPart), signedPart.substr(8)};
}

}  // namespace quorlane::cluster
