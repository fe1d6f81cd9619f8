#pragma once
// What one PUBLISH between instances carries: who sent it, under which
// epoch of its registration, its place in the sequence from that epoch to
// this destination, the bundle of messages, and a MAC over all of them and
// the destination's id, so that no frame can be forged, altered or replayed
// onto another instance's channel without the secret.
//
// Layout (integers big-endian):
//   1 byte   version (1)
//   1 byte   length of the sender's id, then its bytes
//   8 bytes  sender's epoch
//   8 bytes  sequence number
//   ...      the bundle (everything up to the MAC)
//   32 bytes HMAC-SHA-256 of a fixed label, the destination's id (its
//            length first) and every byte above
// Every field before the bundle has a fixed size or a length, so no field
// can be read into its neighbour.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/instance_id.hpp"
#include "cluster/mac.hpp"

namespace quorlane::cluster {

// Instance ids are at most kLongestInstanceId long (instance_id.hpp), so
// that a frame can give the length in one byte.

struct FrameView {
  std::string_view sender;
  std::uint64_t epoch = 0;
  std::uint64_t sequence = 0;
  std::string_view bundle;
};

std::string encodeFrame(Mac& mac, std::string_view destination, const FrameView& frame);

// The frame's fields, pointing into `bytes`; nothing when it does not parse
// or its MAC is not the one `mac` gives for `destination`.
std::optional<FrameView> decodeFrame(Mac& mac, std::string_view destination, std::string_view bytes);

}  // namespace quorlane::cluster
