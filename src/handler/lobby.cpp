#include "handler/lobby.hpp"

#include <mutex>
#include <shared_mutex>

#include "handler/presence.hpp"
#include "handler/seats.hpp"
#include "util/log.hpp"

namespace quorlane::handler {

namespace {

std::string nicknameOrDefault(const Json& payload) {
  std::string n = util::str(payload, "nickname");
  return n.empty() ? "Player" : n;
}

Task<void> handleListRooms(Hub& hub, std::shared_ptr<Client> c, const Json&) {
  hub.sendTo(*c, "room_list", Json{{"rooms", hub.RoomMgr->ListRooms()}});
  co_return;
}

Task<void> handleCreateRoom(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  std::string nickname = nicknameOrDefault(payload);
  std::int64_t capacity = util::num(payload, "max_players", 4);
  auto room = hub.RoomMgr->CreateRoom(c->ID, nickname, capacity);
  bindClientToSeat(*c, *room);
  hub.sendTo(*c, "room_created", Json{{"room_id", room->ID}});
  broadcastRoomState(*room);
  co_return;
}

Task<void> handleJoinRoom(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  auto room = hub.RoomMgr->JoinRoom(util::str(payload, "room_id"), c->ID, nicknameOrDefault(payload));
  if (!room) {
    hub.sendTo(*c, "error", Json{{"message", "Cannot join room"}});
    co_return;
  }
  bindClientToSeat(*c, *room);
  hub.sendTo(*c, "room_joined", Json{{"room_id", room->ID}});
  broadcastRoomState(*room);
}

Task<void> handleLeaveRoom(Hub& hub, std::shared_ptr<Client> c, const Json&) {
  std::string roomID = c->roomID();
  if (roomID.empty()) co_return;
  hub.RoomMgr->LeaveRoom(roomID, c->ID);
  c->setRoomID("");
  hub.sendTo(*c, "room_left");
  if (auto room = hub.RoomMgr->GetRoom(roomID)) {
    broadcastRoomState(*room);
    // The match keeps the leaver as a player; prompts that wait for them are
    // now answered by the bot logic.
    pokeMatch(hub, roomID);
  } else if (auto m = hub.findMatch(roomID)) {
    // The last human left and the room went with them: nobody can see or
    // rejoin its match any more, so it goes too rather than staying in
    // memory for the life of the process.
    hub.eraseMatch(roomID, m);
  }
}

Task<void> handleSetReady(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  std::string roomID = c->roomID();
  if (roomID.empty()) co_return;
  hub.RoomMgr->SetReady(roomID, c->ID, util::boolean(payload, "ready"));
  if (auto room = hub.RoomMgr->GetRoom(roomID)) broadcastRoomState(*room);
}

Task<void> handleSetChaos(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  std::string roomID = c->roomID();
  if (roomID.empty()) co_return;
  auto room = hub.RoomMgr->GetRoom(roomID);
  if (!room) co_return;
  {
    std::unique_lock lock(room->mu);
    room->ChaosMode = util::boolean(payload, "enabled");
  }
  broadcastRoomState(*room);
}

Task<void> handleChat(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  std::string roomID = c->roomID();
  std::string text = util::str(payload, "text");
  if (roomID.empty() || text.empty()) co_return;
  auto room = hub.RoomMgr->GetRoom(roomID);
  if (!room) co_return;
  std::string nickname;
  {
    std::shared_lock lock(room->mu);
    if (auto it = room->Players.find(c->ID); it != room->Players.end()) nickname = it->second.Nickname;
  }
  // Everybody gets the same bytes: encode once.
  auto bytes = std::make_shared<const std::string>(
      buildMessage("chat", Json{{"sender_id", c->ID}, {"nickname", nickname}, {"text", text}}));
  forEachHumanSeat(*room, [&](const std::string&, util::SendQueue& q) { q.push(bytes); });
}

Task<void> handleCreateBotRoom(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  std::int64_t count = util::num(payload, "player_count", 4);
  if (count < 3 || count > 6) {
    hub.sendTo(*c, "error", Json{{"message", "人数必须在3-6之间"}});
    co_return;
  }
  std::string roomID = "BOT_" + generateClientID().substr(0, 6);
  auto info = c->info();
  std::shared_ptr<room::Room> room;
  // A drawn ID that is already live leaves CreateTestRoom empty-handed; the
  // join below then fails and the player is told.
  if (hub.RoomMgr->CreateTestRoom(roomID, count)) room = hub.RoomMgr->JoinRoom(roomID, c->ID, info.Nickname);
  if (!room) {
    hub.sendTo(*c, "error", Json{{"message", "创建失败"}});
    co_return;
  }
  bindClientToSeat(*c, *room);
  hub.sendTo(*c, "room_joined", Json{{"room_id", room->ID}});
  broadcastRoomState(*room);
  spdlog::info("Bot room {} created by {} ({} players)", roomID, info.Username, count);
}

}  // namespace

void bindClientToSeat(Client& c, room::Room& room) {
  c.setRoomID(room.ID);
  std::string username = c.info().Username;
  std::unique_lock lock(room.mu);
  if (auto it = room.Players.find(c.ID); it != room.Players.end()) {
    it->second.Send = c.Send;
    it->second.Username = username;
  }
}

void broadcastRoomState(const room::Room& room) {
  Json players = room.GetPlayerInfos();
  Json payload;
  {
    std::shared_lock lock(room.mu);
    payload = Json{{"room_id", room.ID},
                   {"state", room.State},
                   {"harmony_target", room.HarmonyTarget},
                   {"players", std::move(players)}};
  }
  forEachHumanSeat(room, [&](const std::string& id, util::SendQueue& q) {
    payload["your_player_id"] = id;
    Hub::sendToChannel(&q, "room_state", payload);
  });
}

void registerLobbyHandlers(Hub& hub) {
  hub.addHandler("list_rooms", handleListRooms);
  hub.addHandler("create_room", handleCreateRoom);
  hub.addHandler("join_room", handleJoinRoom);
  hub.addHandler("leave_room", handleLeaveRoom);
  hub.addHandler("set_ready", handleSetReady);
  hub.addHandler("set_chaos", handleSetChaos);
  hub.addHandler("send_chat", handleChat);
  hub.addHandler("create_bot_room", handleCreateBotRoom);
}

}  // namespace quorlane::handler
