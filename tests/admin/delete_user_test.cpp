// Deleting an account also ends what it holds live: its connections are
// told and closed, and its seats are given up as a leave would.

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "admin_fixture.hpp"
#include "room/room.hpp"
#include "support/ws_client.hpp"
#include "util/json.hpp"

namespace quorlane::testing {
namespace {

using util::Json;

class DeleteUserTest : public ::testing::Test {
 protected:
  AdminServer admin_;
  handler::Hub& hub() { return admin_.server.hub(); }

  std::unique_ptr<WsClient> loggedIn(const Json& login) {
    auto ws = std::make_unique<WsClient>(admin_.server.host(), admin_.server.port());
    ws->send("login", login);
    auto reply = ws->readJson();
    EXPECT_EQ(reply["payload"]["success"], true) << reply.dump();
    token_ = reply["payload"].value("token", "");
    return ws;
  }

  std::string token_;
};

TEST_F(DeleteUserTest, EndsTheAccountsConnectionsAndFreesItsSeats) {
  auto carol = hub().store->registerUser("carol", "secret", "Carol");
  ASSERT_TRUE(carol.ok());
  ASSERT_TRUE(hub().store->registerUser("dave", "secret", "Dave").ok());

  auto seated = loggedIn({{"username", "carol"}, {"password", "secret"}});
  auto inLobby = loggedIn({{"token", token_}});
  auto dave = loggedIn({{"username", "dave"}, {"password", "secret"}});
  seated->send("create_room", {{"nickname", "Carol"}, {"max_players", 4}});
  const std::string roomID = seated->readUntil("room_created")["payload"]["room_id"];
  seated->readUntil("room_state");
  dave->send("join_room", {{"room_id", roomID}, {"nickname", "Dave"}});
  dave->readUntil("room_joined");
  EXPECT_EQ(dave->readUntil("room_state")["payload"]["players"].size(), 2u);
  seated->readUntil("room_state");

  // A seat kept for an earlier connection of carol's that dropped out of
  // a running match.
  auto& rooms = *hub().roomMgr;
  auto away = rooms.createRoom("oldconnectid", "Carol", 4);
  ASSERT_TRUE(away);
  {
    std::unique_lock lock(away->mu);
    away->players.at("oldconnectid").username = "carol";
    away->state = room::RoomState::Playing;
  }
  rooms.disconnectPlayer(away->id, "oldconnectid");
  ASSERT_TRUE(rooms.findRoomByUsername("carol").has_value());

  const std::string cookie = admin_.loginCookie();
  auto res =
      admin_.call("POST", "/api/admin/delete_user", cookie, R"({"id":)" + std::to_string(carol->id) + "}",
                  {{"Content-Type", "application/json"}});
  EXPECT_EQ(res.body, "{\"ok\":true}\n");

  for (auto* ws : {seated.get(), inLobby.get()}) {
    EXPECT_EQ(ws->readText(), R"({"payload":{"message":"账号已被删除"},"type":"error"})");
    EXPECT_FALSE(ws->readFrame(std::chrono::milliseconds(3000)));
    EXPECT_TRUE(ws->closed());
    EXPECT_EQ(ws->closeCode(), 4003);
  }
  // Dave is alone in the room now, and its host.
  Json state = dave->readUntil("room_state")["payload"];
  ASSERT_EQ(state["players"].size(), 1u) << state.dump();
  EXPECT_EQ(state["players"][0]["nickname"], "Dave");
  EXPECT_EQ(state["players"][0]["is_host"], true);
  EXPECT_EQ(rooms.findRoomByUsername("carol"), std::nullopt);
  dave->send("heartbeat");
  EXPECT_EQ(dave->readText(), R"({"type":"heartbeat_ack"})");
}

}  // namespace
}  // namespace quorlane::testing
