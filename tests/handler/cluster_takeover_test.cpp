// A running match outlives its instance being taken for dead: another
// instance takes the match over and its player there plays on, while the
// instance that was paused, once it wakes, can neither write the match
// again nor keep playing it, and its own players are told they left.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "cluster/keys.hpp"
#include "cluster/link.hpp"
#include "cluster/link_testing.hpp"
#include "cluster/redis_connection.hpp"
#include "cluster/redis_url.hpp"
#include "cluster_fixture.hpp"
#include "handler/cluster_bridge_testing.hpp"

namespace quorlane::testing {
namespace {

using namespace std::chrono_literals;

class ClusterTakeoverTest : public ClusterTest {};

TEST_F(ClusterTakeoverTest, AMatchOfAnInstanceTakenForDeadGoesOnElsewhereAndThatInstanceLetsGoOfIt) {
  auto& a = addInstance();
  auto& b = addInstance();
  auto host = clientOf(a);
  auto near = clientOf(a);
  auto guest = clientOf(b);
  host->send("create_room", {{"nickname", "H"}, {"max_players", 3}});
  std::string roomID = host->readUntil("room_created")["payload"]["room_id"];
  near->send("join_room", {{"room_id", roomID}, {"nickname", "N"}});
  near->readUntil("room_joined");
  ASSERT_FALSE(waitForListedRoom(*guest, roomID).is_null());
  guest->send("join_room", {{"room_id", roomID}, {"nickname", "G"}});
  std::string guestID = guest->readUntil("room_state")["payload"]["your_player_id"];
  auto bound = [&] { return bridgeOf(b).remoteRoomOf(guestID) == roomID; };
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       !bound() && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(bound());
  for (auto* p : {host.get(), near.get(), guest.get()}) p->send("set_ready", {{"ready", true}});
  host->send("start_game");
  guest->readUntil("game_start");
  guest->readUntil("state_snapshot");
  ASSERT_NE(a.hub().findMatch(roomID), nullptr);
  // Its records are written while it runs.
  auto& linkA = handler::ClusterBridgeTesting::link(bridgeOf(a));
  auto& linkB = handler::ClusterBridgeTesting::link(bridgeOf(b));
  auto holders = [&] {
    auto h = linkB.holdersOf({roomID});
    return h.ok() ? (*h)[0] : std::string("unreadable");
  };
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       holders() != bridgeOf(a).instanceId() && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(holders(), bridgeOf(a).instanceId());
  {
    auto url = cluster::parseRedisUrl(redis_->url(database_));
    ASSERT_TRUE(url.ok());
    auto conn = cluster::RedisConnection::open(*url, 2s, 2s);
    ASSERT_TRUE(conn.ok());
    auto size = (*conn)->command({"STRLEN", cluster::keys::held(roomID)});
    ASSERT_TRUE(size.ok());
    EXPECT_GT(size->integer, 0);
    EXPECT_LT(size->integer, 256 * 1024);
    std::cout << "[ record ] " << size->integer << " bytes in Redis for a match of three\n";
  }

  // The room's instance stops answering past the time-to-live, while its
  // own players still reach it: what it does meanwhile is not believed.
  cluster::LinkTesting::pause(linkA, 3s);

  // The other instance takes the match over: its player stays seated and
  // sees the match again from there.
  for (auto deadline = std::chrono::steady_clock::now() + 8s;
       !b.hub().findMatch(roomID) && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  ASSERT_NE(b.hub().findMatch(roomID), nullptr) << "nobody took the match over";
  EXPECT_FALSE(guest->readUntil("state_snapshot").is_null());
  EXPECT_EQ(holders(), bridgeOf(b).instanceId());
  EXPECT_EQ(bridgeOf(b).remoteRoomOf(guestID), std::nullopt) << "the guest is seated at home now";
  // And its connection is on the loop the room was given there.
  guest->send("heartbeat");
  guest->readUntil("heartbeat_ack");
  if (auto room = b.hub().roomMgr->getRoom(roomID); room && b.hub().findClient(guestID)) {
    EXPECT_EQ(b.hub().findClient(guestID)->loop(), &b.hub().roomLoop(*room));
  } else {
    ADD_FAILURE() << "the room or the guest is not on the instance that took the match over";
  }

  // The paused instance wakes, finds it lost the room, and lets go of it:
  // its players are told they left, and the room is the other's alone.
  EXPECT_FALSE(host->readUntil("room_left", 10s).is_null());
  EXPECT_FALSE(near->readUntil("room_left", 5s).is_null());
  EXPECT_EQ(a.hub().findMatch(roomID), nullptr);
  EXPECT_EQ(holders(), bridgeOf(b).instanceId());
  // Listed once by each instance, as soon as the room is out of the paused
  // one's directory.
  auto lister = clientOf(a);
  auto listedOnce = [&] { return countListed(*lister, roomID) == 1 && countListed(*guest, roomID) == 1; };
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       !listedOnce() && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(listedOnce());

  // The match goes on to its end there, the two seats of the lost
  // instance's guests played by the bots.
  auto ends = playToTheEnd({guest.get()}, b, roomID);
  EXPECT_FALSE(ends[0].empty()) << "the match never ended";
}

}  // namespace
}  // namespace quorlane::testing
