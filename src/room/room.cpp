#include "room/room.hpp"

#include <array>
#include <mutex>

#include "util/random.hpp"

namespace quorlane::room {

util::Json Room::getPlayerInfos() const {
  // The mutex is not recursive: a thread already holding it must call playerInfosLocked directly.
  std::shared_lock lock(mu);
  return playerInfosLocked();
}

util::Json Room::playerInfosLocked() const {
  util::Json rows = util::Json::array();
  for (const auto& id : playerOrder) {
    auto it = players.find(id);
    if (it == players.end()) continue;
    const Player& p = it->second;
    rows.push_back({
        {"player_id", p.id},
        {"nickname", p.nickname},
        {"is_ready", p.isReady},
        {"is_host", p.isHost},
        {"is_bot", p.isBot},
    });
  }
  return rows;
}

bool Room::hasHumanSeatLocked() const {
  for (const auto& [id, seat] : players) {
    if (!seat.isBot) return true;
  }
  return false;
}

std::string_view wireName(RoomState state) {
  switch (state) {
    case RoomState::Waiting:
      return "waiting";
    case RoomState::Playing:
      return "playing";
  }
  return "waiting";
}

bool isTestRoom(std::string_view roomID) {
  return roomID == "TEST3" || roomID == "TEST4" || roomID == "TEST5" || roomID == "TEST6";
}

bool isPlayerMadeRoom(std::string_view roomID) {
  // Bot rooms are "BOT_" and six characters; drawn IDs never hold a "_".
  return !isTestRoom(roomID) && !roomID.starts_with("BOT_");
}

std::string botSeatID(std::string_view roomID, std::size_t i) {
  return "bot_" + std::string(roomID) + "_" + std::to_string(i);
}

std::string_view botNickname(std::size_t i) {
  static constexpr std::array<std::string_view, 5> kNames = {"Bot-A", "Bot-B", "Bot-C", "Bot-D", "Bot-E"};
  return kNames[i % kNames.size()];
}

Player makeBot(std::string_view roomID, std::size_t i) {
  Player bot;
  bot.id = botSeatID(roomID, i);
  bot.nickname = std::string(botNickname(i));
  bot.isReady = true;
  bot.isBot = true;
  return bot;
}

std::string generateRoomID() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  auto rng = util::clockSeededRng();
  // 36 symbols in six places give 36^6, about 2.18 billion, possible IDs.
  return util::randomString(rng, kAlphabet, 6);
}

}  // namespace quorlane::room
