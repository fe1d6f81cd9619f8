// What the bridge does when the two ends of a seat on another instance no
// longer agree: a check between the instances finds and repairs it, and
// what the link reports (the others took this instance for dead, messages
// from an instance were lost) lets go of everything concerned.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "handler/cluster_bridge_testing.hpp"
#include "handler/cluster_fixture.hpp"

namespace quorlane::testing {
namespace {

using handler::ClusterBridgeTesting;
using util::Json;

// The checks run every ttl (one second in these tests): a repair needs two
// checks that disagree, so two periods and a margin for a loaded machine.
constexpr auto kRepairTime = std::chrono::seconds(6);

// The guest sits in the host's room from another instance; one end of that
// seat is lost by hand, as a lost message would lose it.
TEST_F(ClusterTest, ACheckRepairsASeatWhoseOtherEndWasLost) {
  struct Case {
    const char* name;
    // Loses one end: the room's instance is `room`, the guest's `home`.
    std::function<void(TestServer& room, TestServer& home, const std::string& guestID)> lose;
    // Whether the guest is told room_left (a seat whose home forgot it
    // goes silently: the guest is already at home there).
    bool guestTold;
  };
  const Case cases[] = {
      {"the home forgot the seat",
       [](TestServer&, TestServer& home, const std::string& id) {
         ClusterBridgeTesting::forgetBinding(bridgeOf(home), id);
       },
       false},
      {"the stand-in left the seat",
       [](TestServer& room, TestServer&, const std::string& id) {
         ClusterBridgeTesting::dropStandIn(bridgeOf(room), id);
       },
       true},
  };
  auto& a = addInstance();
  auto& b = addInstance();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = clientOf(a);
    auto guest = clientOf(b);
    std::string roomID;
    std::string guestID;
    ASSERT_NO_FATAL_FAILURE(seatGuestInHostsRoom(*host, *guest, roomID, &guestID));
    ASSERT_FALSE(guestID.empty());

    c.lose(a, b, guestID);
    EXPECT_TRUE(waitForPlayers(*host, 1, kRepairTime)) << "the seat is still held by nobody";
    if (c.guestTold) {
      EXPECT_FALSE(guest->readUntil("room_left", kRepairTime).is_null());
    }
    // Both ends agree again: the guest can sit down in the room anew.
    guest->send("join_room", {{"room_id", roomID}, {"nickname", "G"}});
    EXPECT_EQ(guest->readUntil("room_joined")["payload"]["room_id"], roomID);
    EXPECT_TRUE(waitForPlayers(*host, 2));
  }
}

TEST_F(ClusterTest, ChecksLeaveSeatsOnAnotherInstanceThatBothEndsAgreeOnAlone) {
  auto& a = addInstance();
  auto& b = addInstance();
  auto host = clientOf(a);
  auto guest = clientOf(b);
  std::string roomID;
  ASSERT_NO_FATAL_FAILURE(seatGuestInHostsRoom(*host, *guest, roomID));
  // Chat both ways over four check periods: every line arrives, in order,
  // and nobody is told they left.
  auto nextChat = [](WsClient& listener) -> Json {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      auto text = listener.readText(std::chrono::milliseconds(100));
      if (!text) continue;
      Json msg = util::decode(*text);
      if (msg["type"] == "room_left") return "room_left";
      if (msg["type"] == "chat") return msg["payload"]["text"];
    }
    return nullptr;
  };
  int lines = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  for (; std::chrono::steady_clock::now() < until; ++lines) {
    auto& speaker = lines % 2 == 0 ? host : guest;
    speaker->send("send_chat", {{"text", "line " + std::to_string(lines)}});
    for (auto* listener : {host.get(), guest.get()}) {
      ASSERT_EQ(nextChat(*listener), "line " + std::to_string(lines));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GT(lines, 10);
  // The seat is still there: leaving it is seen by the host.
  guest->send("leave_room");
  EXPECT_FALSE(guest->readUntil("room_left").is_null());
  EXPECT_TRUE(waitForPlayers(*host, 1));
}

// Instance b was taken for dead by the others: b lets go of everything at
// once (its players told room_left, its rooms' remote members gone as
// dropped connections) and says nothing; what a still holds is found by the
// checks and let go of too.
TEST_F(ClusterTest, AFencedInstanceLetsGoOfEverythingItSharedAndTheChecksClearTheOtherEnd) {
  auto& a = addInstance();
  auto& b = addInstance();
  auto hostA = clientOf(a);
  auto guestB = clientOf(b);
  auto hostB = clientOf(b);
  auto guestA = clientOf(a);
  std::string roomA;
  std::string roomB;
  ASSERT_NO_FATAL_FAILURE(seatGuestInHostsRoom(*hostA, *guestB, roomA));
  ASSERT_NO_FATAL_FAILURE(seatGuestInHostsRoom(*hostB, *guestA, roomB));

  ClusterBridgeTesting::fence(bridgeOf(b));
  // On b, at once.
  EXPECT_FALSE(guestB->readUntil("room_left").is_null());
  EXPECT_TRUE(waitForPlayers(*hostB, 1)) << "a's player still sits in b's room";
  // On a, by the checks.
  EXPECT_FALSE(guestA->readUntil("room_left", kRepairTime).is_null());
  EXPECT_TRUE(waitForPlayers(*hostA, 1, kRepairTime)) << "b's player still sits in a's room";
  // And all of them play on.
  guestB->send("join_room", {{"room_id", roomA}, {"nickname", "G"}});
  EXPECT_EQ(guestB->readUntil("room_joined")["payload"]["room_id"], roomA);
}

// Messages from b to a were lost: both ends of every seat between the two
// start again from the lobby, and the players are told.
TEST_F(ClusterTest, AGapInWhatAnInstanceSentResetsEverySeatBetweenTheTwo) {
  auto& a = addInstance();
  auto& b = addInstance();
  auto hostA = clientOf(a);
  auto guestB = clientOf(b);
  auto hostB = clientOf(b);
  auto guestA = clientOf(a);
  std::string roomA;
  std::string roomB;
  ASSERT_NO_FATAL_FAILURE(seatGuestInHostsRoom(*hostA, *guestB, roomA));
  ASSERT_NO_FATAL_FAILURE(seatGuestInHostsRoom(*hostB, *guestA, roomB));

  ClusterBridgeTesting::gap(bridgeOf(a), bridgeOf(b).instanceId());
  EXPECT_FALSE(guestA->readUntil("room_left").is_null());
  EXPECT_FALSE(guestB->readUntil("room_left").is_null());
  EXPECT_TRUE(waitForPlayers(*hostA, 1));
  EXPECT_TRUE(waitForPlayers(*hostB, 1));
}

}  // namespace
}  // namespace quorlane::testing
