// Values an instance holds for the cluster, on a real Redis server: the
// latest copy is what another instance takes over, one taker wins, and the
// old holder can write no more once it is taken.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cluster/keys.hpp"
#include "cluster/link.hpp"
#include "link_fixture.hpp"

namespace quorlane::cluster {
namespace {

using namespace link_tests;

std::vector<std::string> names(const util::Result<std::vector<std::string>>& read) {
  if (!read.ok()) return {"error: " + read.error().message};
  return *read;
}

std::optional<std::string> taken(const util::Result<std::optional<std::string>>& read) {
  EXPECT_TRUE(read.ok()) << read.error().message;
  return read.ok() ? *read : std::nullopt;
}

TEST_F(LinkTest, AHeldValueIsTakenOverByOneInstanceAndItsOldHolderCanWriteItNoMore) {
  Observed a;
  Observed b;
  Observed c;
  auto linkA = open("A", a);
  auto linkB = open("B", b);
  auto linkC = open("C", c);
  ASSERT_TRUE(linkA && linkB && linkC);

  // Only the latest of many quick writes counts.
  for (int i = 1; i <= 50; ++i) linkA->writeHeld("ROOM01", "copy " + std::to_string(i));
  linkA->writeHeld("ROOM02", "other room");
  ASSERT_TRUE(eventually([&] {
    auto holders = linkB->holdersOf({"ROOM01", "ROOM02", "ROOM03"});
    return holders.ok() && *holders == std::vector<std::string>{"A", "A", ""};
  }));
  EXPECT_TRUE(eventually([&] {
    auto held = names(linkB->heldBy("A"));
    std::sort(held.begin(), held.end());
    return held == std::vector<std::string>{"ROOM01", "ROOM02"};
  }));
  ASSERT_TRUE(eventually([&] {
    // The last write may still be on its way.
    auto holders = linkB->holdersOf({"ROOM01"});
    return holders.ok() && (*holders)[0] == "A";
  }));
  std::this_thread::sleep_for(100ms);

  // B and C both try; one wins, with the latest copy.
  std::optional<std::string> byB;
  std::optional<std::string> byC;
  std::thread other([&] { byC = taken(linkC->takeHeld("A", "ROOM01")); });
  byB = taken(linkB->takeHeld("A", "ROOM01"));
  other.join();
  ASSERT_NE(byB.has_value(), byC.has_value()) << "both or neither took the room over";
  EXPECT_EQ(byB ? *byB : *byC, "copy 50");
  const std::string winner = byB ? "B" : "C";
  auto& winnerLink = byB ? linkB : linkC;
  EXPECT_EQ(names(linkA->holdersOf({"ROOM01"})), std::vector<std::string>{winner});
  EXPECT_EQ(names(linkA->heldBy("A")), std::vector<std::string>{"ROOM02"});
  EXPECT_EQ(names(linkA->heldBy(winner)), std::vector<std::string>{"ROOM01"});
  // Taking it from A again finds it gone: A no longer holds it.
  EXPECT_EQ(taken(linkB->takeHeld("A", "ROOM01")), std::nullopt);

  // The old holder writes on: refused, and told; the value stays the
  // taker's.
  linkA->writeHeld("ROOM01", "stale copy");
  ASSERT_TRUE(eventually([&] { return a.heldLostNow() == std::vector<std::string>{"ROOM01"}; }));
  const std::string third = winner == "B" ? "C" : "B";
  EXPECT_EQ(taken((third == "B" ? linkB : linkC)->takeHeld(winner, "ROOM01")), "copy 50");
  EXPECT_EQ(names(linkA->holdersOf({"ROOM01"})), std::vector<std::string>{third});

  // Its holder gives a value up; anyone else's drop changes nothing.
  linkA->dropHeld("ROOM01");
  winnerLink->dropHeld("ROOM02");
  (third == "B" ? linkB : linkC)->dropHeld("ROOM01");
  EXPECT_TRUE(eventually([&] {
    return names(linkA->holdersOf({"ROOM01", "ROOM02"})) == std::vector<std::string>{"", "A"};
  }));
  EXPECT_TRUE(names(linkA->heldBy(third)).empty());
}

TEST_F(LinkTest, AHeldValueWrittenWithoutTheSecretIsNeverTakenOver) {
  Observed a;
  auto linkA = open("A", a);
  ASSERT_TRUE(linkA);
  const struct {
    const char* name;
    std::string value;
  } cases[] = {
      {"JUNK01", "not signed at all"},
      {"EMPTY1", ""},
      {"LONG01", std::string(200, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(admin_->command({"SET", keys::held(c.name), c.value})->isError());
    ASSERT_FALSE(admin_->command({"SET", keys::holder(c.name), "Z 1"})->isError());
    auto before = linkA->counts().forged;
    EXPECT_EQ(taken(linkA->takeHeld("Z", c.name)), std::nullopt);
    EXPECT_EQ(linkA->counts().forged, before + 1);
  }
}

}  // namespace
}  // namespace quorlane::cluster
