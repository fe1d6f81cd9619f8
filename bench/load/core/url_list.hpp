#pragma once
// The servers a run loads: one WebSocket URL per instance of a cluster,
// given on the command line as one comma-separated list.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlane::load {

// The URLs of "ws://a/ws,ws://b/ws" in order, blanks around each trimmed;
// nothing for an empty list or an empty entry ("a,,b", a trailing comma),
// which is a typo rather than a wish to load fewer instances.
std::optional<std::vector<std::string>> splitUrlList(std::string_view text);

// The instance member `member` of room `room` connects to, out of
// `instances`: the creator (member 0) on room mod instances, the others on
// the next ones in turn. With two or more instances every room of two or
// more members spans two instances, and the rooms' own instances alternate.
inline std::size_t instanceFor(std::size_t room, std::size_t member, std::size_t instances) {
  return instances == 0 ? 0 : (room + member) % instances;
}

}  // namespace quorlane::load
