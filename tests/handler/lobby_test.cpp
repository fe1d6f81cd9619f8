#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <vector>

#include "support/test_server.hpp"
#include "support/ws_client.hpp"

namespace quorlane::testing {
namespace {

using util::Json;

class LobbyTest : public ::testing::Test {
 protected:
  TestServer server_;
  std::unique_ptr<WsClient> connect() { return std::make_unique<WsClient>(server_.host(), server_.port()); }

  // Creates a room and returns its ID, leaving the creator's queue empty.
  std::string createRoom(WsClient& c, const Json& payload) {
    // Expects `room_created` as the very next message, so the client must have nothing unread when
    // this is called. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    c.send("create_room", payload);
    auto created = c.readJson();
    EXPECT_EQ(created["type"], "room_created");
    c.readUntil("room_state");
    return created["payload"]["room_id"];
  }

  // Looks the room up in a freshly requested list, since `room_state` is not where these tests
  // find the capacity. An unlisted room gives a null value, whose fields match no expected number,
  // so the caller's comparison fails.
  Json roomRow(WsClient& c, const std::string& roomID) {
    c.send("list_rooms");
    auto list = c.readUntil("room_list");
    for (const auto& row : list["payload"]["rooms"]) {
      if (row["room_id"] == roomID) return row;
    }
    return nullptr;
  }
};

TEST_F(LobbyTest, CreateRoomWithEmptyPayloadUsesDefaults) {
  auto c = connect();
  c->send("create_room", Json::object());
  auto created = c->readJson();
  ASSERT_EQ(created["type"], "room_created");
  std::string roomID = created["payload"]["room_id"];
  EXPECT_EQ(roomID.size(), 6u);
  // Read with `readJson` and not `readUntil`: the first state must follow `room_created` directly.
  auto state = c->readJson();
  ASSERT_EQ(state["type"], "room_state");
  const auto& p = state["payload"];
  EXPECT_EQ(p["room_id"], roomID);
  EXPECT_EQ(p["state"], "waiting");
  EXPECT_EQ(p["harmony_target"], 0);
  ASSERT_EQ(p["players"].size(), 1u);
  EXPECT_EQ(p["players"][0]["nickname"], "Player");
  EXPECT_EQ(p["players"][0]["is_host"], true);
  EXPECT_EQ(p["players"][0]["is_ready"], false);
  EXPECT_EQ(p["your_player_id"], p["players"][0]["player_id"]);
  EXPECT_EQ(roomRow(*c, roomID)["max_players"], 4);
}

// Truncated toward zero, then kept between 3 and the seat limit (10 here).
TEST_F(LobbyTest, MaxPlayersIsTruncatedBoundedAndWrongTypesCountAsMissing) {
  struct Case {
    Json payload;
    int capacity;
  } cases[] = {{{{"max_players", 4.9}}, 4}, {{{"max_players", 10}}, 10},   {{{"max_players", "6"}}, 4},
               {{{"max_players", 11}}, 10}, {{{"max_players", 2000}}, 10}, {{{"max_players", 1e300}}, 10},
               {{{"max_players", 2.9}}, 3}, {{{"max_players", 0}}, 3},     {{{"max_players", -5}}, 3}};
  for (const auto& c : cases) {
    auto client = connect();
    auto id = createRoom(*client, c.payload);
    EXPECT_EQ(roomRow(*client, id)["max_players"], c.capacity) << c.payload.dump();
  }
}

TEST_F(LobbyTest, JoinRefusals) {
  auto host = connect();
  auto full = createRoom(*host, {{"max_players", 3}});
  std::vector<std::unique_ptr<WsClient>> fillers;
  for (int i = 0; i < 2; ++i) {
    auto filler = connect();
    filler->send("join_room", {{"room_id", full}});
    filler->readUntil("room_joined");
    fillers.push_back(std::move(filler));
  }
  auto other = connect();
  // Unknown room, a full room, a room that is playing (TEST3 after a start),
  // and a room ID of the wrong type.
  auto starter = connect();
  starter->send("join_room", {{"room_id", "TEST3"}});
  starter->readUntil("room_state");
  starter->send("start_game");
  starter->readUntil("game_start");
  for (const Json& payload : {Json{{"room_id", "NOPE00"}}, Json{{"room_id", full}},
                              Json{{"room_id", "TEST3"}}, Json{{"room_id", 5}}, Json(nullptr)}) {
    other->send("join_room", payload);
    auto reply = other->readJson();
    EXPECT_EQ(reply["type"], "error") << payload.dump();
    EXPECT_EQ(reply["payload"]["message"], "Cannot join room") << payload.dump();
  }
}

// Codes are read out and typed in any case: a room is found by its code in
// capitals as well as exactly as drawn.
TEST_F(LobbyTest, JoinTakesARoomCodeInAnyCase) {
  auto host = connect();
  auto id = createRoom(*host, {{"max_players", 6}});
  std::string lower = id;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string mixed = lower;
  mixed[0] = id[0];
  for (const std::string& typed : {lower, mixed, id}) {
    auto guest = connect();
    guest->send("join_room", {{"room_id", typed}});
    auto reply = guest->readJson();
    EXPECT_EQ(reply["type"], "room_joined") << typed;
    EXPECT_EQ(reply["payload"]["room_id"], id) << typed;
  }
  auto other = connect();
  other->send("join_room", {{"room_id", "test3"}});
  EXPECT_EQ(other->readJson()["payload"]["room_id"], "TEST3");
}

// Every recipient gets the same room state but for their own id, and the
// text is exactly what the encoder writes for it: compact, keys sorted,
// HTML-unsafe characters escaped.
TEST_F(LobbyTest, RoomStateTextIsTheEncodedStateWithEachRecipientsOwnID) {
  auto a = connect();
  auto b = connect();
  auto roomID = createRoom(*a, {{"nickname", "<Ann & \"Al\">"}});
  b->send("join_room", {{"room_id", roomID}, {"nickname", "李雷\\"}});
  // Returns the raw text, since comparing parsed JSON would hide differences in spacing, key order
  // and escaping. An empty string means that reading ended without a state.
  auto roomStateText = [](WsClient& c) {
    for (;;) {
      std::optional<std::string> text = c.readText();
      if (!text) return std::string();
      if (util::decode(*text)["type"] == "room_state") return *text;
    }
  };
  // `createRoom` already consumed the state with Ann alone, so the next one each client reads is
  // the one caused by the join, with two players.
  const std::string toA = roomStateText(*a), toB = roomStateText(*b);
  ASSERT_FALSE(toA.empty());
  ASSERT_FALSE(toB.empty());
  // Decoding and encoding again must give back the same bytes, which holds only if the server's
  // text is already in the encoder's form.
  EXPECT_EQ(toA, util::encode(util::decode(toA)));
  EXPECT_EQ(toB, util::encode(util::decode(toB)));
  Json stateA = util::decode(toA)["payload"], stateB = util::decode(toB)["payload"];
  ASSERT_EQ(stateA["players"].size(), 2u);
  EXPECT_EQ(stateA["players"][1]["nickname"], "李雷\\");
  EXPECT_EQ(stateA["your_player_id"], stateA["players"][0]["player_id"]);
  EXPECT_EQ(stateB["your_player_id"], stateA["players"][1]["player_id"]);
  // With the recipient's own id removed, nothing else may differ between the two states.
  stateA.erase("your_player_id");
  stateB.erase("your_player_id");
  EXPECT_EQ(stateA, stateB);
}

TEST_F(LobbyTest, LeaveHandsHostOverAndTheLeaverHearsNoMore) {
  auto a = connect();
  auto b = connect();
  auto roomID = createRoom(*a, {{"nickname", "Ann"}});
  b->send("join_room", {{"room_id", roomID}, {"nickname", "Bob"}});
  EXPECT_EQ(b->readJson()["type"], "room_joined");
  b->readUntil("room_state");
  // Takes the state caused by Bob's join off Ann's queue, so that `room_left` is the next message
  // she reads.
  a->readUntil("room_state");

  a->send("leave_room");
  EXPECT_EQ(a->readJson()["type"], "room_left");
  auto state = b->readUntil("room_state")["payload"];
  ASSERT_EQ(state["players"].size(), 1u);
  EXPECT_EQ(state["players"][0]["nickname"], "Bob");
  EXPECT_EQ(state["players"][0]["is_host"], true);
  b->send("set_ready", {{"ready", true}});
  EXPECT_EQ(b->readUntil("room_state")["payload"]["players"][0]["is_ready"], true);
  // By now Bob has received two states, one for the leave and one for his ready flag; a copy sent
  // to Ann would break this silence.
  EXPECT_TRUE(a->silentFor(std::chrono::milliseconds(150)));
}

TEST_F(LobbyTest, ChatReachesEveryHumanIncludingTheSender) {
  auto a = connect();
  auto b = connect();
  auto roomID = createRoom(*a, {{"nickname", "Ann"}});
  b->send("join_room", {{"room_id", roomID}, {"nickname", "Bob"}});
  b->readUntil("room_state");
  a->readUntil("room_state");

  // The empty text and the number produce neither a chat nor an error: the next message both
  // clients read is the third one.
  a->send("send_chat", {{"text", ""}});
  a->send("send_chat", {{"text", 7}});
  a->send("send_chat", {{"text", "hi <all>"}});
  auto toA = a->readJson();
  auto toB = b->readJson();
  EXPECT_EQ(toA, toB);
  EXPECT_EQ(toA["type"], "chat");
  EXPECT_EQ(toA["payload"]["text"], "hi <all>");
  EXPECT_EQ(toA["payload"]["nickname"], "Ann");
  EXPECT_EQ(toA["payload"]["sender_id"].get<std::string>().size(), 12u);
}

TEST_F(LobbyTest, NicknamesAndChatOverTheLimitsAreRefusedToTheSenderOnly) {
  auto a = connect();
  auto b = connect();
  auto roomID = createRoom(*a, {{"nickname", "Ann"}});
  b->send("join_room", {{"room_id", roomID}, {"nickname", "Bob"}});
  b->readUntil("room_state");
  a->readUntil("room_state");
  // One character over the default limit of 32.
  const std::string longName(33, 'n');
  struct Case {
    std::string type;
    Json payload;
    std::string message;
  } cases[] = {
      {"create_room", {{"nickname", longName}}, "昵称最多32个字"},
      {"join_room", {{"room_id", "TEST6"}, {"nickname", "a\nb"}}, "昵称含有非法字符"},
      {"send_chat", {{"text", std::string(501, 'x')}}, "消息最多500个字"},
  };
  for (const auto& c : cases) {
    a->send(c.type, c.payload);
    auto reply = a->readJson();
    EXPECT_EQ(reply["type"], "error") << c.type;
    EXPECT_EQ(reply["payload"]["message"], c.message) << c.type;
  }
  // Nothing reached the room, and Ann is still in it.
  EXPECT_TRUE(b->silentFor(std::chrono::milliseconds(150)));
  // 500 characters of three bytes each make 1500 bytes, yet the text passes, so the limit counts
  // characters. Its arrival at Bob also shows that the refused create and join left Ann in her
  // room.
  std::string longest;
  for (int i = 0; i < 500; ++i) longest += "字";
  a->send("send_chat", {{"text", longest}});
  EXPECT_EQ(b->readUntil("chat")["payload"]["text"], longest);
}

TEST_F(LobbyTest, BotRoomCountIsCheckedAndTheRoomHasItsShape) {
  auto c = connect();
  // Just below the range, just above it, and a number far too large for an integer, which must be
  // refused like the others.
  for (const Json& count : {Json(2), Json(7), Json(-1e300)}) {
    c->send("create_bot_room", {{"player_count", count}});
    auto reply = c->readJson();
    EXPECT_EQ(reply["type"], "error");
    EXPECT_EQ(reply["payload"]["message"], "人数必须在3-6之间");
  }
  // 3.7 is cut to 3, which counts the caller: two bots and one human.
  c->send("create_bot_room", {{"player_count", 3.7}});
  auto joined = c->readJson();
  ASSERT_EQ(joined["type"], "room_joined");
  std::string roomID = joined["payload"]["room_id"];
  ASSERT_EQ(roomID.size(), 10u);
  EXPECT_EQ(roomID.substr(0, 4), "BOT_");
  // The search starts at index 4, past the upper-case prefix, leaving six characters to check.
  EXPECT_EQ(roomID.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", 4), std::string::npos);
  auto players = c->readUntil("room_state")["payload"]["players"];
  ASSERT_EQ(players.size(), 3u);
  // The bots take the first seats and the human comes last, but is still the host.
  EXPECT_EQ(players[0]["is_bot"], true);
  EXPECT_EQ(players[1]["is_bot"], true);
  EXPECT_EQ(players[2]["is_bot"], false);
  EXPECT_EQ(players[2]["is_host"], true);
}

// The players rows of the next room_state `c` receives.
Json nextPlayers(WsClient& c) { return c.readUntil("room_state")["payload"]["players"]; }

TEST_F(LobbyTest, HostFillsEmptySeatsWithBotsAndTakesThemOut) {
  auto host = connect();
  auto guest = connect();
  std::string roomID = createRoom(*host, {{"nickname", "H"}, {"max_players", 4}});
  guest->send("join_room", {{"room_id", roomID}, {"nickname", "G"}});
  guest->readUntil("room_state");
  host->readUntil("room_state");

  // Bots take the lowest free number, named as in a test room, and are
  // seated, ready, after the humans; every human hears of it.
  host->send("add_bot");
  auto players = nextPlayers(*host);
  ASSERT_EQ(players.size(), 3u);
  EXPECT_EQ(players[2], (Json{{"player_id", "bot_" + roomID + "_0"},
                              {"nickname", "Bot-A"},
                              {"is_ready", true},
                              {"is_host", false},
                              {"is_bot", true}}));
  EXPECT_EQ(nextPlayers(*guest), players);
  host->send("add_bot");
  EXPECT_EQ(nextPlayers(*host)[3]["nickname"], "Bot-B");
  host->send("remove_bot", {{"player_id", "bot_" + roomID + "_0"}});
  players = nextPlayers(*host);
  ASSERT_EQ(players.size(), 3u);
  EXPECT_EQ(players[2]["player_id"], "bot_" + roomID + "_1");
  host->send("add_bot");
  players = nextPlayers(*host);
  ASSERT_EQ(players.size(), 4u);
  EXPECT_EQ(players[3]["player_id"], "bot_" + roomID + "_0");
  EXPECT_EQ(players[3]["nickname"], "Bot-A");
  guest->readUntil("room_state");
  guest->readUntil("room_state");
  guest->readUntil("room_state");

  // Refusals reach the asker only and change nothing.
  std::string guestID = players[1]["player_id"];
  struct Case {
    WsClient* who;
    const char* type;
    Json payload;
    const char* message;
  } refusals[] = {
      {host.get(), "add_bot", nullptr, "房间已满"},
      {guest.get(), "add_bot", nullptr, "只有房主可以增减人机"},
      {guest.get(), "remove_bot", {{"player_id", "bot_" + roomID + "_0"}}, "只有房主可以增减人机"},
      {host.get(), "remove_bot", {{"player_id", guestID}}, "该座位不是人机"},
      {host.get(), "remove_bot", {{"player_id", "bot_" + roomID + "_7"}}, "该座位不是人机"},
      {host.get(), "remove_bot", nullptr, "该座位不是人机"},
  };
  for (const auto& r : refusals) {
    r.who->send(r.type, r.payload);
    auto reply = r.who->readJson();
    EXPECT_EQ(reply["type"], "error") << r.type << " " << r.payload.dump();
    EXPECT_EQ(reply["payload"]["message"], r.message) << r.type << " " << r.payload.dump();
  }
  EXPECT_TRUE(host->silentFor(std::chrono::milliseconds(100)));
  EXPECT_TRUE(guest->silentFor(std::chrono::milliseconds(100)));

  // The added bots play in the match like any bot; while it runs the seats
  // stay as they are.
  host->send("start_game");
  auto start = host->readUntil("game_start")["payload"];
  EXPECT_EQ(start["player_count"], 4);
  host->send("remove_bot", {{"player_id", "bot_" + roomID + "_0"}});
  EXPECT_EQ(host->readUntil("error")["payload"]["message"], "游戏已经开始");
}

TEST_F(LobbyTest, RoomsThatComeWithBotsKeepThem) {
  auto c = connect();
  c->send("join_room", {{"room_id", "TEST4"}, {"nickname", "T"}});
  c->readUntil("room_state");
  c->send("add_bot");
  EXPECT_EQ(c->readUntil("error")["payload"]["message"], "此房间的人机不能增减");
  c->send("remove_bot", {{"player_id", "bot_TEST4_0"}});
  EXPECT_EQ(c->readUntil("error")["payload"]["message"], "此房间的人机不能增减");
  c->send("create_bot_room", {{"player_count", 3}});
  std::string botRoom = c->readUntil("room_joined")["payload"]["room_id"];
  c->readUntil("room_state");
  c->send("remove_bot", {{"player_id", "bot_" + botRoom + "_0"}});
  EXPECT_EQ(c->readUntil("error")["payload"]["message"], "此房间的人机不能增减");
  EXPECT_EQ(roomRow(*c, botRoom)["player_count"], 3);
}

TEST_F(LobbyTest, MessagesOutsideARoomAreIgnored) {
  auto c = connect();
  for (const char* type : {"leave_room", "set_ready", "set_chaos", "send_chat", "start_game", "select_card",
                           "confirm_action", "effect_response", "add_bot", "remove_bot"}) {
    c->send(type, {{"text", "x"}, {"ready", true}});
  }
  EXPECT_TRUE(c->silentFor(std::chrono::milliseconds(150)));
}

}  // namespace
}  // namespace quorlane::testing
