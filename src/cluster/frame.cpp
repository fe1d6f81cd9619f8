#include "cluster/frame.hpp"

#include <array>

#include "cluster/wire_integers.hpp"

namespace quorlane::cluster {
namespace {

constexpr unsigned char kVersion = 1;
// Frames and signed values share the secret; their labels keep a MAC made
// for one from passing as the other.
constexpr std::string_view kLabel{"quorlane frame\0", 15};
constexpr std::size_t kFixed = 1 + 1 + 8 + 8;

}  // namespace

std::string encodeFrame(Mac& mac, std::string_view destination, const FrameView& frame) {
  std::string out;
  out.reserve(kFixed + frame.sender.size() + frame.bundle.size() + Mac::kSize);
  out.push_back(static_cast<char>(kVersion));
  out.push_back(static_cast<char>(frame.sender.size()));
  out.append(frame.sender);
  appendU64(out, frame.epoch);
  appendU64(out, frame.sequence);
  out.append(frame.bundle);
  const char destinationLength = static_cast<char>(destination.size());
  auto digest = mac.compute({kLabel, std::string_view(&destinationLength, 1), destination, out});
  out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return out;
}

std::optional<FrameView> decodeFrame(Mac& mac, std::string_view destination, std::string_view bytes) {
  if (bytes.size() < kFixed + Mac::kSize || destination.size() > kLongestInstanceId) return std::nullopt;
  if (static_cast<unsigned char>(bytes[0]) != kVersion) return std::nullopt;
  const std::size_t senderLength = static_cast<unsigned char>(bytes[1]);
  if (senderLength == 0 || senderLength > kLongestInstanceId) return std::nullopt;
  if (bytes.size() < kFixed + senderLength + Mac::kSize) return std::nullopt;
  std::string_view signedPart = bytes.substr(0, bytes.size() - Mac::kSize);
  const char destinationLength = static_cast<char>(destination.size());
  if (!mac.verify({kLabel, std::string_view(&destinationLength, 1), destination, signedPart},
                  bytes.substr(signedPart.size())))
    return std::nullopt;
  FrameView frame;
  frame.sender = bytes.substr(2, senderLength);
  std::size_t at = 2 + senderLength;
  frame.epoch = readU64(bytes.substr(at, 8));
  frame.sequence = readU64(bytes.substr(at + 8, 8));
  frame.bundle = signedPart.substr(at + 16);
  return frame;
}

}  // namespace quorlane::cluster
