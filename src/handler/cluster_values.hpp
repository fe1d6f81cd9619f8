#pragma once
// What other instances publish in Redis (their room directory and their
// presence), read without trusting it: anyone who can write to Redis can
// write anything there. A value that is not the JSON object it should be is
// dropped whole; a row or seat of the wrong shape is dropped alone. What
// comes out has exactly the fields and types this instance itself writes,
// so nothing read here can throw later or reach a client malformed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "room/manager.hpp"
#include "util/json.hpp"

namespace quorlane::handler {

struct RemoteDirectory {
  util::Json rooms = util::Json::array();                     // "room_list" rows
  std::unordered_map<std::string, room::SeatLocation> seats;  // by username
};

struct RemotePresence {
  util::Json online = util::Json::array();  // the admin list's rows
  std::int64_t rooms = 0;
};

// `dropped` counts the rows and seats left out (not a whole value).
std::optional<RemoteDirectory> readRemoteDirectory(std::string_view value, std::size_t& dropped);
std::optional<RemotePresence> readRemotePresence(std::string_view value, std::size_t& dropped);

}  // namespace quorlane::handler
