// Rooms shared by instances on one Redis, in-process: each server is a real
// App with its own loops; they share the account file and a Redis database.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cluster/keys.hpp"
#include "cluster/link_testing.hpp"
#include "cluster/redis_connection.hpp"
#include "cluster/redis_url.hpp"
#include "handler/cluster_bridge_testing.hpp"
#include "handler/cluster_fixture.hpp"
#include "handler/moderation.hpp"
#include "support/temp_dir.hpp"
#include "ws/close_code.hpp"

namespace quorlane::testing {
namespace {

using util::Json;

TEST_F(ClusterTest, ARoomOfOneInstanceIsListedJoinedAndPlayedInFromAnother) {
  auto& a = addInstance();
  auto& b = addInstance();
  auto host = clientOf(a);
  auto guest = clientOf(b);
  host->send("create_room", {{"nickname", "H"}, {"max_players", 4}});
  std::string roomID = host->readUntil("room_created")["payload"]["room_id"];
  host->readUntil("room_state");
  // Its ID was held for its instance across the cluster before it was given.
  {
    auto url = cluster::parseRedisUrl(redis_->url(database_));
    ASSERT_TRUE(url.ok());
    auto conn = cluster::RedisConnection::open(*url, std::chrono::seconds(2), std::chrono::seconds(2));
    ASSERT_TRUE(conn.ok());
    auto holder = (*conn)->command({"GET", cluster::keys::roomId(roomID)});
    ASSERT_TRUE(holder.ok());
    EXPECT_EQ(holder->text, bridgeOf(a).instanceId());
  }

  // The same row on both instances; each lists its own test rooms once.
  Json remoteRow = waitForListedRoom(*guest, roomID);
  ASSERT_FALSE(remoteRow.is_null()) << "room never listed on the other instance";
  EXPECT_EQ(remoteRow, waitForListedRoom(*host, roomID));
  EXPECT_EQ(countListed(*guest, "TEST3"), 1u);

  guest->send("join_room", {{"room_id", roomID}, {"nickname", "G"}});
  EXPECT_EQ(guest->readUntil("room_joined")["payload"]["room_id"], roomID);
  Json seen = guest->readUntil("room_state")["payload"];
  EXPECT_EQ(seen["players"].size(), 2u);
  std::string guestID = seen["your_player_id"];
  EXPECT_EQ(host->readUntil("room_state")["payload"]["players"].size(), 2u);

  // Chat and voice from the remote seat reach both, the chat as the same
  // bytes.
  guest->send("send_chat", {{"text", "hello"}});
  auto atHost = host->readText();
  auto atGuest = guest->readText();
  ASSERT_TRUE(atHost && atGuest);
  EXPECT_EQ(*atHost, *atGuest);
  EXPECT_EQ(util::decode(*atHost)["payload"]["sender_id"], guestID);
  guest->sendBinary("pcm");
  auto frame = host->readFrame();
  ASSERT_TRUE(frame && frame->binary);
  EXPECT_EQ(frame->data.substr(2), guestID + "pcm");

  // A leave ends the seat there; what the guest does next is local again.
  guest->send("leave_room");
  guest->readUntil("room_left");
  EXPECT_EQ(host->readUntil("room_state")["payload"]["players"].size(), 1u);
  guest->send("join_room", {{"room_id", "NOSUCH"}, {"nickname", "G"}});
  EXPECT_EQ(guest->readUntil("error")["payload"]["message"], "Cannot join room");
}

TEST_F(ClusterTest, AMatchRunsAcrossInstancesAndARejoinThroughAThirdFindsIt) {
  auto& a = addInstance();
  auto& b = addInstance();
  auto& c = addInstance();
  auto host = clientOf(a);
  auto player = clientOf(b);
  auto guest = clientOf(b);
  player->send("register", {{"username", "roamer"}, {"password", "secret1"}, {"nickname", "R"}});
  ASSERT_EQ(player->readUntil("register_result")["payload"]["success"], true);
  player->send("login", {{"username", "roamer"}, {"password", "secret1"}});
  ASSERT_EQ(player->readUntil("login_result")["payload"]["success"], true);

  host->send("create_room", {{"nickname", "H"}, {"max_players", 3}});
  std::string roomID = host->readUntil("room_created")["payload"]["room_id"];
  ASSERT_FALSE(waitForListedRoom(*player, roomID).is_null());
  player->send("join_room", {{"room_id", roomID}, {"nickname", "R"}});
  std::string playerID = player->readUntil("room_state")["payload"]["your_player_id"];
  guest->send("join_room", {{"room_id", roomID}, {"nickname", "G"}});
  guest->readUntil("room_state");
  for (auto* p : {host.get(), player.get(), guest.get()}) p->send("set_ready", {{"ready", true}});
  host->send("start_game");
  player->readUntil("game_start");

  // The player drops; the seat waits, and the others are told.
  player->close();
  EXPECT_EQ(host->readUntil("player_disconnected")["payload"]["nickname"], "R");

  // Back through the third instance, once the directory shows the match.
  auto back = clientOf(c);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (waitForListedRoom(*back, roomID)["state"] != "playing" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  back->send("login", {{"username", "roamer"}, {"password", "secret1"}});
  Json login = back->readUntil("login_result")["payload"];
  EXPECT_EQ(login["active_room"], roomID);
  EXPECT_EQ(login["active_player_id"], playerID);
  back->send("rejoin_room", {{"room_id", roomID}, {"player_id", playerID}});
  EXPECT_EQ(back->readUntil("game_start")["payload"]["rejoin"], true);
  back->readUntil("state_snapshot");
  EXPECT_EQ(back->readUntil("rejoin_result")["payload"]["success"], true);

  // Played to its end: everybody sees the same ending.
  auto ends = playToTheEnd({host.get(), back.get(), guest.get()}, a, roomID);
  for (const auto& e : ends) ASSERT_FALSE(e.empty()) << "the match did not end in time";
  EXPECT_EQ(ends[0], ends[1]);
  EXPECT_EQ(ends[0], ends[2]);
}

TEST_F(ClusterTest, ALoginAtHomeAfterSittingDownKeepsTheSeatElsewhereForTheBotToPlay) {
  auto& a = addInstance();
  auto& b = addInstance();
  auto host = clientOf(a);
  auto late = clientOf(b);
  auto other = clientOf(b);
  host->send("create_room", {{"nickname", "H"}, {"max_players", 3}});
  std::string roomID = host->readUntil("room_created")["payload"]["room_id"];
  for (auto* p : {late.get(), other.get()}) {
    p->send("join_room", {{"room_id", roomID}, {"nickname", "P"}});
    p->readUntil("room_joined");
  }
  // Seated as a guest, then logged in at home.
  late->send("register", {{"username", "latecomer"}, {"password", "secret1"}});
  ASSERT_EQ(late->readUntil("register_result")["payload"]["success"], true);
  late->send("login", {{"username", "latecomer"}, {"password", "secret1"}});
  ASSERT_EQ(late->readUntil("login_result")["payload"]["success"], true);
  for (auto* p : {host.get(), late.get(), other.get()}) p->send("set_ready", {{"ready", true}});
  host->send("start_game");
  late->readUntil("game_start");
  // A logged-in player's seat waits for its return, as on one instance;
  // when it does not come back, the bot logic plays it to the end.
  late->close();
  host->readUntil("player_disconnected");
  EXPECT_EQ(other->readUntil("player_bot_takeover")["payload"]["nickname"], "latecomer");
  auto ends = playToTheEnd({host.get(), other.get()}, a, roomID);
  ASSERT_FALSE(ends[0].empty() || ends[1].empty()) << "the match did not end in time";
  EXPECT_EQ(ends[0], ends[1]);
}

TEST_F(ClusterTest, PlayersSeatedOnAnInstanceThatLeavesAreBackInTheLobby) {
  auto& a = addInstance();
  auto& b = addInstance();
  auto host = clientOf(a);
  auto guest = clientOf(b);
  host->send("create_room", {{"nickname", "H"}});
  std::string roomID = host->readUntil("room_created")["payload"]["room_id"];
  ASSERT_FALSE(waitForListedRoom(*guest, roomID).is_null());
  guest->send("join_room", {{"room_id", roomID}, {"nickname", "G"}});
  guest->readUntil("room_joined");

  servers_.front().reset();  // instance a shuts down
  guest->readUntil("room_left", std::chrono::seconds(5));
  EXPECT_EQ(countListed(*guest, roomID), 0u);
  // Still connected, and at home: a room of its own works.
  guest->send("create_room", {{"nickname", "G"}});
  EXPECT_FALSE(guest->readUntil("room_created")["payload"]["room_id"].get<std::string>().empty());
}

TEST_F(ClusterTest, AnOperatorEndingARoomSendsItsPlayersOfOtherInstancesBackToTheirLobby) {
  auto& a = addInstance();
  auto& b = addInstance();
  auto host = clientOf(a);
  auto guest = clientOf(b);
  std::string roomID;
  seatGuestInHostsRoom(*host, *guest, roomID);

  EXPECT_EQ(handler::endRoom(a.hub(), roomID, "维护"), std::optional<std::size_t>(2));
  EXPECT_EQ(host->readUntil("server_notice")["payload"]["message"], "维护");
  host->readUntil("room_left");
  // The notice and the end of the seat travel apart: either may come first.
  bool notice = false;
  bool left = false;
  std::string seen;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       !(notice && left) && std::chrono::steady_clock::now() < until;) {
    auto text = guest->readText(std::chrono::milliseconds(100));
    if (!text) continue;
    Json msg = util::decode(*text);
    seen += msg["type"].get<std::string>() + " ";
    notice = notice || msg["type"] == "server_notice";
    left = left || msg["type"] == "room_left";
  }
  EXPECT_TRUE(notice && left) << seen;
  EXPECT_EQ(a.hub().roomMgr->getRoom(roomID), nullptr);
  // At home again: a room of its own works.
  guest->send("create_room", {{"nickname", "G"}});
  EXPECT_FALSE(guest->readUntil("room_created")["payload"]["room_id"].get<std::string>().empty());
}

TEST_F(ClusterTest, AnOperatorsKicksBansAndNoticesReachTheConnectionsOfOtherInstances) {
  auto& a = addInstance();
  auto& b = addInstance();
  auto listener = clientOf(b);
  auto loggedIn = [&](const std::string& name) {
    auto ws = clientOf(b);
    ws->send("register", {{"username", name}, {"password", "secret1"}, {"nickname", name}});
    EXPECT_EQ(ws->readUntil("register_result")["payload"]["success"], true);
    ws->send("login", {{"username", name}, {"password", "secret1"}});
    EXPECT_EQ(ws->readUntil("login_result")["payload"]["success"], true);
    return ws;
  };
  auto connectionOf = [&](const std::string& name) {
    for (const auto& c : b.hub().clients()) {
      if (c->info().username == name) return c;
    }
    ADD_FAILURE() << name << " is not connected to the other instance";
    return std::shared_ptr<handler::Client>();
  };

  // Instance A has no connections of its own: each answer counts only them.
  EXPECT_EQ(handler::sendNotice(a.hub(), "", "维护"), std::optional<std::size_t>(0));
  Json notice = listener->readUntil("server_notice")["payload"];
  EXPECT_EQ(notice["message"], "维护");
  EXPECT_EQ(notice["scope"], "all");

  struct Case {
    std::string account;
    std::function<void(std::int64_t userId, const std::string& connection)> act;
    std::string told;
    int code;
  };
  const Case cases[] = {
      {"kickee",
       [&](std::int64_t userId, const std::string&) {
         EXPECT_EQ(handler::kickAccount(a.hub(), userId, "刷屏"), 0u);
       },
       "你已被管理员断开连接：刷屏", ws::kCloseKicked},
      {"bannee",
       [&](std::int64_t userId, const std::string&) {
         EXPECT_EQ(handler::endBannedAccount(a.hub(), userId), 0u);
       },
       "账号已被封禁", ws::kCloseBanned},
      {"dropped",
       [&](std::int64_t, const std::string& connection) {
         EXPECT_FALSE(handler::kickConnection(a.hub(), connection, ""));
       },
       "你已被管理员断开连接", ws::kCloseKicked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    auto ws = loggedIn(c.account);
    auto conn = connectionOf(c.account);
    ASSERT_TRUE(conn);
    c.act(conn->info().userID, conn->id);
    EXPECT_EQ(ws->readUntil("error")["payload"]["message"], c.told);
    EXPECT_FALSE(ws->readFrame(std::chrono::milliseconds(3000)));
    EXPECT_TRUE(ws->closed());
    EXPECT_EQ(ws->closeCode(), c.code);
  }
  // Nobody else was touched.
  listener->send("heartbeat");
  EXPECT_FALSE(listener->readUntil("heartbeat_ack").is_null());
}

TEST_F(ClusterTest, AfterRedisComesBackAPlayerSeatedElsewhereHearsTheRoomAgainAndCanLeave) {
  auto& a = addInstance();
  auto& b = addInstance();
  auto host = clientOf(a);
  auto guest = clientOf(b);
  std::string roomID;
  ASSERT_NO_FATAL_FAILURE(seatGuestInHostsRoom(*host, *guest, roomID));

  // Redis dies and comes back empty; meanwhile the room goes on talking.
  std::thread chatter([&] {
    for (int i = 0; i < 10; ++i) {
      host->send("send_chat", {{"text", "while away " + std::to_string(i)}});
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  bool back = redis_->restart(std::chrono::seconds(3));
  chatter.join();
  ASSERT_TRUE(back) << "Redis did not come back";

  // What was lost with Redis may stay lost; the room must be heard again.
  bool heard = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (int i = 0; !heard && std::chrono::steady_clock::now() < deadline; ++i) {
    std::string line = "after " + std::to_string(i);
    host->send("send_chat", {{"text", line}});
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (!heard && std::chrono::steady_clock::now() < until) {
      auto text = guest->readText(std::chrono::milliseconds(50));
      if (!text) continue;
      Json msg = util::decode(*text);
      heard = msg["type"] == "chat" && msg["payload"]["text"].get<std::string>().starts_with("after ");
    }
  }
  ASSERT_TRUE(heard) << "the player seated on the other instance hears nothing of the room";
  guest->send("leave_room");
  guest->readUntil("room_left");
  EXPECT_EQ(host->readUntil("room_state")["payload"]["players"].size(), 1u);
}

TEST_F(ClusterTest, APlayerWhoseMessagesCouldNotAllWaitForRedisIsToldTheyLeftTheRoom) {
  auto& a = addInstance();
  auto& b = addInstance(3);
  auto host = clientOf(a);
  auto guest = clientOf(b);
  std::string roomID;
  ASSERT_NO_FATAL_FAILURE(seatGuestInHostsRoom(*host, *guest, roomID));

  // More of the guest's chat than its instance keeps while Redis is away.
  std::thread chatter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    for (int i = 0; i < 8; ++i) guest->send("send_chat", {{"text", "lost " + std::to_string(i)}});
  });
  bool back = redis_->restart(std::chrono::seconds(2));
  chatter.join();
  ASSERT_TRUE(back) << "Redis did not come back";

  // Told at once, rather than left in a room whose view has holes; and the
  // seat there is given up too.
  guest->readUntil("room_left", std::chrono::seconds(10));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::size_t players = 2;
  while (players != 1 && std::chrono::steady_clock::now() < deadline) {
    Json state = host->readUntil("room_state", std::chrono::seconds(10));
    if (state.is_null()) break;
    players = state["payload"]["players"].size();
  }
  EXPECT_EQ(players, 1u);
  // At home and free to play again.
  guest->send("create_room", {{"nickname", "G"}});
  EXPECT_FALSE(guest->readUntil("room_created")["payload"]["room_id"].get<std::string>().empty());
}

TEST_F(ClusterTest, ValuesOfTheWrongShapeInRedisNeitherCrashALoginNorReachTheLists) {
  auto& a = addInstance();
  auto player = clientOf(a);
  player->send("register", {{"username", "victim"}, {"password", "secret1"}});
  ASSERT_EQ(player->readUntil("register_result")["payload"]["success"], true);

  // An "instance" that only ever wrote to Redis, with a seat of numbers for
  // the account, rows that are no rows and an online list that is no list.
  auto url = cluster::parseRedisUrl(redis_->url(database_));
  ASSERT_TRUE(url.ok());
  auto conn = cluster::RedisConnection::open(*url, std::chrono::seconds(2), std::chrono::seconds(2));
  ASSERT_TRUE(conn.ok()) << conn.error().message;
  const std::string forged = "forged";
  auto written = (*conn)->pipeline({
      {"SADD", cluster::keys::instances(), forged},
      {"SET", cluster::keys::instance(forged), "x", "PX", "60000"},
      {"SET", cluster::keys::rooms(forged),
       R"({"rooms":[5,{"room_id":7},{"room_id":"FAKE01","state":"waiting","player_count":"x"}],)"
       R"("seats":{"victim":[1,2]}})",
       "PX", "60000"},
      {"SET", cluster::keys::presence(forged), R"({"online":{"id":1},"rooms":2})", "PX", "60000"},
  });
  ASSERT_TRUE(written.ok()) << written.error().message;

  player->send("login", {{"username", "victim"}, {"password", "secret1"}});
  Json login = player->readUntil("login_result")["payload"];
  EXPECT_EQ(login["success"], true);
  EXPECT_TRUE(login["active_room"].is_null() || login["active_room"] == "") << login.dump();
  player->send("list_rooms");
  Json list = player->readUntil("room_list");
  for (const auto& row : list["payload"]["rooms"]) {
    ASSERT_TRUE(row.is_object() && row["room_id"].is_string()) << row.dump();
    EXPECT_NE(row["room_id"], "FAKE01");
  }
  // Still serving.
  player->send("create_room", {{"nickname", "V"}});
  EXPECT_FALSE(player->readUntil("room_created")["payload"]["room_id"].get<std::string>().empty());
}

// A server that crashed and comes straight back on its data directory takes
// its last run's registration away at once: the others stop listing its
// rooms without waiting for its keys to expire.
TEST_F(ClusterTest, ARestartOnTheSameDataDirectoryRemovesTheCrashedRunAtOnce) {
  auto& watcher = addInstance();
  TempDir data;
  auto runOn = [&](const TempDir& dir) {
    return std::make_unique<TestServer>([&](app::Options& o) {
      o.redisUrl = redis_->url(database_);
      o.clusterTtl = std::chrono::seconds(60);  // left to expire, it would outlast the test
      o.clusterSecret = kTestClusterSecret;
      o.dataDir = dir.path().string();
    });
  };
  auto first = runOn(data);
  std::string roomID;
  {
    auto host = clientOf(*first);
    host->send("create_room", {{"nickname", "H"}, {"max_players", 4}});
    roomID = host->readUntil("room_created")["payload"]["room_id"];
    auto lister = clientOf(watcher);
    ASSERT_FALSE(waitForListedRoom(*lister, roomID).is_null());
    // It crashes: nothing more is written, its keys stay until they expire.
    cluster::LinkTesting::abandon(handler::ClusterBridgeTesting::link(bridgeOf(*first)));
  }
  first.reset();
  auto lister = clientOf(watcher);
  EXPECT_FALSE(waitForListedRoom(*lister, roomID).is_null()) << "listed until its keys expire";

  auto second = runOn(data);
  bool gone = false;
  for (int i = 0; i < 60 && !gone; ++i) {
    lister->send("list_rooms");
    Json list = lister->readUntil("room_list");
    gone = true;
    for (const auto& row : list["payload"]["rooms"]) gone = gone && row["room_id"] != roomID;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << "the crashed run's room is still listed";
}

}  // namespace
}  // namespace quorlane::testing
