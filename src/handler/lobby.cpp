#include "handler/lobby.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "handler/field_limits.hpp"
#include "handler/leave.hpp"
#include "handler/seats.hpp"
#include "util/json_writer.hpp"
#include "util/log.hpp"

namespace quorlane::handler {

namespace {

std::string nicknameOrDefault(const Json& payload) {
  std::string n = util::str(payload, "nickname");
  return n.empty() ? "Player" : n;
}

void handleListRooms(Hub& hub, std::shared_ptr<Client> c) {
  hub.sendTo(*c, "room_list", Json{{"rooms", hub.roomMgr->listRooms()}});
  return;
}

// A seat's nickname is repeated in every room_state to everybody in the
// room: one that breaks the limits is refused with the reason.
bool nicknameRefused(Hub& hub, Client& c, const std::string& nickname) {
  auto err = checkNickname(nickname, hub.fieldLimits);
  if (err) hub.sendTo(c, "error", Json{{"message", err->message}});
  return err.has_value();
}

void handleCreateRoom(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  std::string nickname = nicknameOrDefault(payload);
  if (nicknameRefused(hub, *c, nickname)) return;
  std::int64_t capacity = roomCapacity(util::num(payload, "max_players", 4), hub.fieldLimits);
  auto room = hub.roomMgr->createRoom(c->id, nickname, capacity);
  // A client holds one seat: the one it had is given up as a leave would,
  // or it would stay behind in its old room for good.
  leaveCurrentRoom(hub, *c);
  bindClientToSeat(*c, *room);
  hub.seatOnRoomLoop(c, *room);
  hub.sendTo(*c, "room_created", Json{{"room_id", room->id}});
  broadcastRoomState(*room);
  return;
}

// The room a typed code names: the code as sent when a room has it, else in
// capitals. Players read codes out to each other and type them in whatever
// case; the codes this server draws are capitals, while a bot room's keeps
// the small letters of its drawn part.
std::string typedRoomID(const Hub& hub, const Json& payload) {
  std::string id = util::str(payload, "room_id");
  if (hub.roomMgr->getRoom(id)) return id;
  std::transform(id.begin(), id.end(), id.begin(),
                 [](char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; });
  return id;
}

void handleJoinRoom(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  std::string nickname = nicknameOrDefault(payload);
  if (nicknameRefused(hub, *c, nickname)) return;
  auto room = hub.roomMgr->joinRoom(typedRoomID(hub, payload), c->id, nickname);
  if (!room) {
    hub.sendTo(*c, "error", Json{{"message", "Cannot join room"}});
    return;
  }
  // Only a join that succeeded moves the client: a refused one leaves it
  // where it was.
  leaveCurrentRoom(hub, *c);
  bindClientToSeat(*c, *room);
  hub.seatOnRoomLoop(c, *room);
  hub.sendTo(*c, "room_joined", Json{{"room_id", room->id}});
  broadcastRoomState(*room);
}

void handleLeaveRoom(Hub& hub, std::shared_ptr<Client> c) {
  if (leaveCurrentRoom(hub, *c).empty()) return;
  hub.sendTo(*c, "room_left");
}

void handleSetReady(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  std::string roomID = c->roomID();
  if (roomID.empty()) return;
  hub.roomMgr->setReady(roomID, c->id, util::boolean(payload, "ready"));
  if (auto room = hub.roomMgr->getRoom(roomID)) broadcastRoomState(*room);
}

void handleSetChaos(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  std::string roomID = c->roomID();
  if (roomID.empty()) return;
  auto room = hub.roomMgr->getRoom(roomID);
  if (!room) return;
  {
    std::unique_lock lock(room->mu);
    room->chaosMode = util::boolean(payload, "enabled");
  }
  broadcastRoomState(*room);
}

void handleChat(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  std::string roomID = c->roomID();
  std::string text = util::str(payload, "text");
  if (roomID.empty() || text.empty()) return;
  // Every chat is repeated to the whole room: one over the limit is refused
  // to its sender instead.
  if (auto err = checkChatText(text, hub.fieldLimits)) {
    hub.sendTo(*c, "error", Json{{"message", err->message}});
    return;
  }
  auto room = hub.roomMgr->getRoom(roomID);
  if (!room) return;
  std::string nickname;
  {
    std::unique_lock lock(room->mu);
    if (auto it = room->players.find(c->id); it != room->players.end()) nickname = it->second.nickname;
    room->recentChat.push_back(room::ChatLine{c->id, nickname, text});
    if (room->recentChat.size() > kRecentChatLines) room->recentChat.pop_front();
  }
  // Everybody gets the same bytes: encode once.
  auto bytes = std::make_shared<const std::string>(chatMessage(c->id, nickname, text));
  forEachHumanSeat(*room, [&](const std::string&, util::SendQueue& q) { q.push(bytes); });
}

void handleCreateBotRoom(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  std::int64_t count = util::num(payload, "player_count", 4);
  if (count < 3 || count > 6) {
    hub.sendTo(*c, "error", Json{{"message", "人数必须在3-6之间"}});
    return;
  }
  std::string roomID = "BOT_" + generateClientID().substr(0, 6);
  auto info = c->info();
  std::shared_ptr<room::Room> room;
  // A drawn ID that is already live leaves createTestRoom empty-handed; the
  // join below then fails and the player is told.
  if (hub.roomMgr->createTestRoom(roomID, count)) room = hub.roomMgr->joinRoom(roomID, c->id, info.nickname);
  if (!room) {
    hub.sendTo(*c, "error", Json{{"message", "创建失败"}});
    return;
  }
  leaveCurrentRoom(hub, *c);
  bindClientToSeat(*c, *room);
  // Its only human so far: the room is served where the player is.
  hub.seatOnRoomLoop(c, *room);
  hub.sendTo(*c, "room_joined", Json{{"room_id", room->id}});
  broadcastRoomState(*room);
  spdlog::info("Bot room {} created by {} ({} players)", roomID, info.username, count);
}

// The player's words for a refused change of a room's bots; empty when
// nothing is said (a client whose seat is gone is ignored, as elsewhere).
std::string botRefusal(room::BotChange outcome) {
  using room::BotChange;
  switch (outcome) {
    case BotChange::FixedBots:
      return "此房间的人机不能增减";
    case BotChange::NotHost:
      return "只有房主可以增减人机";
    case BotChange::NotWaiting:
      return "游戏已经开始";
    case BotChange::RoomFull:
      return "房间已满";
    case BotChange::NotABot:
      return "该座位不是人机";
    case BotChange::Done:
    case BotChange::NoRoom:
      break;
  }
  return "";
}

void answerBotChange(Hub& hub, Client& c, const std::string& roomID, room::BotChange outcome) {
  if (outcome == room::BotChange::Done) {
    if (auto room = hub.roomMgr->getRoom(roomID)) broadcastRoomState(*room);
    return;
  }
  if (auto text = botRefusal(outcome); !text.empty()) hub.sendTo(c, "error", Json{{"message", text}});
}

void handleAddBot(Hub& hub, std::shared_ptr<Client> c) {
  std::string roomID = c->roomID();
  if (roomID.empty()) return;
  answerBotChange(hub, *c, roomID, hub.roomMgr->addBot(roomID, c->id));
}

void handleRemoveBot(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  std::string roomID = c->roomID();
  if (roomID.empty()) return;
  answerBotChange(hub, *c, roomID, hub.roomMgr->removeBot(roomID, c->id, util::str(payload, "player_id")));
}

}  // namespace

void bindClientToSeat(Client& c, room::Room& room) {
  c.setRoomID(room.id);
  std::string username = c.info().username;
  std::unique_lock lock(room.mu);
  if (auto it = room.players.find(c.id); it != room.players.end()) {
    it->second.send = c.send;
    it->second.username = username;
  }
}

Json recentChatOf(const room::Room& room) {
  Json lines = Json::array();
  std::shared_lock lock(room.mu);
  for (const auto& line : room.recentChat) {
    lines.push_back({{"sender_id", line.senderID}, {"nickname", line.nickname}, {"text", line.text}});
  }
  return util::listOrNull(std::move(lines));
}

void broadcastRoomState(const room::Room& room) {
  // The rows and the recipients come from one view of the seats: a player
  // who sits down meanwhile is either in both or in neither.
  std::shared_lock lock(room.mu);
  // Recipients differ only in their own id, the last key of the payload: the
  // message is written once up to it, then finished once per recipient.
  util::JsonWriter common;
  common.beginObject()
      .key("payload")
      .beginObject()
      .key("harmony_target")
      .int64(room.harmonyTarget)
      .key("players")
      .value(room.playerInfosLocked())
      .key("room_id")
      .string(room.id)
      .key("state")
      .string(room::wireName(room.state))
      .key("your_player_id");
  for (const auto& id : room.playerOrder) {
    auto it = room.players.find(id);
    if (it == room.players.end() || it->second.isBot || !it->second.send) continue;
    util::JsonWriter mine = common;
    mine.string(id).endObject().key("type").string("room_state").endObject();
    it->second.send->push(mine.take());
  }
}

std::string chatMessage(std::string_view senderID, std::string_view nickname, std::string_view text) {
  // Keys in byte order, as encoding the payload's tree would give them.
  util::JsonWriter w(senderID.size() + nickname.size() + text.size() + 72);
  w.beginObject().key("payload").beginObject();
  w.key("nickname").string(nickname).key("sender_id").string(senderID).key("text").string(text);
  w.endObject().key("type").string("chat").endObject();
  return w.take();
}

void registerLobbyHandlers(Hub& hub) {
  hub.addHandler("list_rooms", ClusterRoute::WholeCluster, handleListRooms);
  hub.addHandler("create_room", ClusterRoute::NewRoom, handleCreateRoom);
  hub.addHandler("join_room", ClusterRoute::NamedRoom, handleJoinRoom);
  hub.addHandler("leave_room", ClusterRoute::SeatedRoom, handleLeaveRoom);
  hub.addHandler("set_ready", ClusterRoute::SeatedRoom, handleSetReady);
  hub.addHandler("set_chaos", ClusterRoute::SeatedRoom, handleSetChaos);
  hub.addHandler("send_chat", ClusterRoute::SeatedRoom, handleChat);
  hub.addHandler("create_bot_room", ClusterRoute::NewRoom, handleCreateBotRoom);
  hub.addHandler("add_bot", ClusterRoute::SeatedRoom, handleAddBot);
  hub.addHandler("remove_bot", ClusterRoute::SeatedRoom, handleRemoveBot);
}

}  // namespace quorlane::handler
