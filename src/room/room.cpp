#include "room/room.hpp"

#include <mutex>

#include "util/random.hpp"

namespace quorlane::room {

util::Json Room::GetPlayerInfos() const {
  std::shared_lock lock(mu);
  return playerInfosLocked();
}

util::Json Room::playerInfosLocked() const {
  util::Json rows = util::Json::array();
  for (const auto& id : PlayerOrder) {
    auto it = Players.find(id);
    if (it == Players.end()) continue;
    const Player& p = it->second;
    rows.push_back({
        {"player_id", p.ID},
        {"nickname", p.Nickname},
        {"is_ready", p.IsReady},
        {"is_host", p.IsHost},
        {"is_bot", p.IsBot},
    });
  }
  return rows;
}

bool Room::hasHumanSeatLocked() const {
  for (const auto& [id, seat] : Players) {
    if (!seat.IsBot) return true;
  }
  return false;
}

bool isTestRoom(std::string_view roomID) {
  return roomID == "TEST3" || roomID == "TEST4" || roomID == "TEST5" || roomID == "TEST6";
}

std::string generateRoomID() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  auto rng = util::clockSeededRng();
  return util::randomString(rng, kAlphabet, 6);
}

}  // namespace quorlane::room
