#include "handler/cluster_values.hpp"

#include <array>
#include <limits>

namespace quorlane::handler {

namespace {

using util::Json;

// The string field `key` of `from`, copied into `to`; false when missing or
// not a string.
bool copyString(const Json& from, const char* key, Json& to) {
  auto it = from.find(key);
  if (it == from.end() || !it->is_string()) return false;
  to[key] = *it;
  return true;
}

// A count: an integer from 0 up; a float or a negative number is no count.
bool copyCount(const Json& from, const char* key, Json& to) {
  auto it = from.find(key);
  if (it == from.end() || !it->is_number_integer()) return false;
  if (it->is_number_unsigned()) {
    if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return false;
  } else if (it->get<std::int64_t>() < 0) {
    return false;
  }
  to[key] = it->get<std::int64_t>();
  return true;
}

std::optional<Json> roomRow(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  Json out = Json::object();
  bool ok = copyString(row, "room_id", out) && copyString(row, "state", out) &&
            copyCount(row, "player_count", out) && copyCount(row, "real_players", out) &&
            copyCount(row, "max_players", out);
  if (!ok || out["room_id"].get_ref<const std::string&>().empty()) return std::nullopt;
  return out;
}

std::optional<Json> onlineRow(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  Json out = Json::object();
  for (const char* key : {"id", "username", "nickname", "room_id", "version"}) {
    if (!copyString(row, key, out)) return std::nullopt;
  }
  return out;
}

// An object, or absent (null): anything else drops the whole value.
const Json* optionalField(const Json& v, const char* key, bool (Json::*is)() const noexcept, bool& bad) {
  auto it = v.find(key);
  if (it == v.end() || it->is_null()) return nullptr;
  if (!((*it).*is)()) {
    bad = true;
    return nullptr;
  }
  return &*it;
}

}  // namespace

std::optional<RemoteDirectory> readRemoteDirectory(std::string_view value, std::size_t& dropped) {
  dropped = 0;
  Json v = util::decode(value);
  if (!v.is_object()) return std::nullopt;
  bool bad = false;
  const Json* rooms = optionalField(v, "rooms", &Json::is_array, bad);
  const Json* seats = optionalField(v, "seats", &Json::is_object, bad);
  if (bad) return std::nullopt;
  RemoteDirectory out;
  if (rooms != nullptr) {
    for (const auto& row : *rooms) {
      if (auto clean = roomRow(row)) {
        out.rooms.push_back(std::move(*clean));
      } else {
        ++dropped;
      }
    }
  }
  if (seats != nullptr) {
    for (const auto& [username, seat] : seats->items()) {
      bool ok = !username.empty() && seat.is_array() && seat.size() == 2 && seat[0].is_string() &&
                seat[1].is_string() && !seat[0].get_ref<const std::string&>().empty() &&
                !seat[1].get_ref<const std::string&>().empty();
      if (!ok) {
        ++dropped;
        continue;
      }
      out.seats[username] = room::SeatLocation{seat[0].get<std::string>(), seat[1].get<std::string>()};
    }
  }
  return out;
}

std::optional<RemotePresence> readRemotePresence(std::string_view value, std::size_t& dropped) {
  dropped = 0;
  Json v = util::decode(value);
  if (!v.is_object()) return std::nullopt;
  bool bad = false;
  const Json* online = optionalField(v, "online", &Json::is_array, bad);
  if (bad) return std::nullopt;
  RemotePresence out;
  if (auto it = v.find("rooms"); it != v.end() && !it->is_null()) {
    Json count = Json::object();
    if (!copyCount(v, "rooms", count)) return std::nullopt;
    out.rooms = count["rooms"].get<std::int64_t>();
  }
  if (online != nullptr) {
    for (const auto& row : *online) {
      if (auto clean = onlineRow(row)) {
        out.online.push_back(std::move(*clean));
      } else {
        ++dropped;
      }
    }
  }
  return out;
}

}  // namespace quorlane::handler
