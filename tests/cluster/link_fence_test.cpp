// What links do about instances taken for dead, and about whatever else
// than their own frames and values Redis hands them: an instance paused past
// the time-to-live is fenced and heard again only under its new epoch, a
// Redis restarted empty fences nobody, and forged or replayed frames and
// values are refused without harm.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cluster/frame.hpp"
#include "cluster/link.hpp"
#include "cluster/link_testing.hpp"
#include "cluster/mac.hpp"
#include "cluster/signed_value.hpp"
#include "link_fixture.hpp"

namespace quorlane::cluster {
namespace {

using namespace link_tests;

TEST_F(LinkTest, APausedInstanceIsFencedAndHeardAgainOnlyUnderItsNewEpoch) {
  Observed a;
  Observed b;
  b.setDirectory("rooms of B");
  auto linkA = open("A", a);
  auto linkB = open("B", b);
  ASSERT_TRUE(linkA && linkB);
  ASSERT_TRUE(eventually([&] { return values(linkA->readRooms())["B"] == "rooms of B"; }));
  // A's watch has seen B alive.
  std::this_thread::sleep_for(kTtl);
  linkB->send("A", "before");
  ASSERT_TRUE(eventually([&] { return a.messagesNow() == std::vector<std::string>{"before"}; }));

  LinkTesting::pause(*linkB, 3 * kTtl);
  // Queued while frozen, meant for what the others are about to let go of.
  for (int i = 0; i < 3; ++i) linkB->send("A", "while frozen " + std::to_string(i));
  linkB->post([](Link::Outbox& out) { out.publish("A", "a job queued while frozen"); });
  ASSERT_TRUE(eventually([&] { return a.goneNow() == std::vector<std::string>{"B"}; }));
  EXPECT_EQ(b.fencedNow(), 0);  // still frozen

  ASSERT_TRUE(eventually([&] { return b.fencedNow() == 1; }));
  linkB->send("A", "after");
  // The job ran after the owner was told; none of the sends queued before
  // were delivered.
  std::vector<std::string> expected{"before", "a job queued while frozen", "after"};
  EXPECT_TRUE(eventually([&] { return a.messagesNow().size() >= expected.size(); }));
  EXPECT_EQ(a.messagesNow(), expected);
  // B is listed again, under its next epoch, with its directory.
  EXPECT_TRUE(eventually([&] {
    auto rooms = linkA->readRooms();
    if (!rooms.ok()) return false;
    for (const auto& e : *rooms) {
      if (e.id == "B") return e.epoch == 2 && e.value == "rooms of B";
    }
    return false;
  }));
  // Once fenced, once gone, and no frame of the old epoch was sent at all.
  std::this_thread::sleep_for(kTtl);
  EXPECT_EQ(b.fencedNow(), 1);
  EXPECT_EQ(a.goneNow(), std::vector<std::string>{"B"});
  EXPECT_EQ(linkA->counts().stale, 0u);
  EXPECT_EQ(linkA->counts().gaps, 0u);
  EXPECT_TRUE(b.goneNow().empty());
}

TEST_F(LinkTest, ARedisRestartedEmptyWithinTheTtlFencesNobody) {
  // Long enough for Redis to come back well within it, even under
  // sanitizers.
  ttl_ = 4s;
  Observed a;
  Observed b;
  std::unique_ptr<Link> linkA;
  std::unique_ptr<Link> linkB;
  ASSERT_NO_FATAL_FAILURE(openListedPair(a, b, linkA, linkB));
  // Both watches have seen the other alive.
  std::this_thread::sleep_for(ttl_ / 3 + 500ms);

  ASSERT_TRUE(server_->restart(200ms));
  EXPECT_TRUE(eventually([&] { return values(linkB->readRooms()) == pairDirectories(); }, 10s));
  // Past the time-to-live and the watches' wait after an outage.
  std::this_thread::sleep_for(ttl_ + 2s);
  EXPECT_EQ(a.fencedNow() + b.fencedNow(), 0);
  EXPECT_TRUE(a.goneNow().empty());
  EXPECT_TRUE(b.goneNow().empty());
  auto rooms = linkA->readRooms();
  ASSERT_TRUE(rooms.ok());
  for (const auto& e : *rooms) EXPECT_EQ(e.epoch, 1u) << e.id;
  // They still hear each other.
  linkA->send("B", "still here");
  EXPECT_TRUE(eventually([&] {
    auto m = b.messagesNow();
    return !m.empty() && m.back() == "still here";
  }));
  EXPECT_EQ(linkB->counts().stale, 0u);
}

TEST_F(LinkTest, ForgedAndReplayedFramesAndValuesAreRefused) {
  Observed a;
  Observed b;
  std::unique_ptr<Link> linkA;
  std::unique_ptr<Link> linkB;
  ASSERT_NO_FATAL_FAILURE(openListedPair(a, b, linkA, linkB));

  // Values written straight into Redis by someone without the secret, or
  // moved from where the secret put them. The directories are written again
  // only when they change, so these stay.
  Mac mac(kSecret);
  Mac forger("a guess");
  auto bRooms = admin_->command({"GET", "quorlane:rooms:B"});
  auto bRecord = admin_->command({"GET", "quorlane:instance:B"});
  ASSERT_TRUE(bRooms.ok() && bRooms->type == Reply::Type::String);
  ASSERT_TRUE(bRecord.ok() && bRecord->type == Reply::Type::String);
  const std::vector<Command> writes = {
      {"SET", "quorlane:rooms:A", "{\"rooms\":[{\"id\":\"taken\"}]}"},
      {"SET", "quorlane:rooms:B", signValue(forger, "quorlane:rooms:B", 1, "forged rooms")},
      // An impostor instance, with a record of its own and one copied from B.
      {"SADD", "quorlane:instances", "evil", "copycat"},
      {"SET", "quorlane:instance:evil", "record of evil"},
      {"SET", "quorlane:instance:copycat", bRecord->text},
      {"SET", "quorlane:rooms:copycat", bRooms->text},
  };
  for (const auto& w : writes) ASSERT_FALSE(admin_->command(w)->isError());
  std::map<std::string, std::string> authentic = {{"A", ""}, {"B", ""}};
  EXPECT_EQ(values(linkA->readRooms()), authentic);
  EXPECT_GE(linkA->counts().forged, 4u);
  // A directory written again is believed again.
  b.setDirectory("new rooms of B");
  EXPECT_TRUE(eventually([&] { return values(linkA->readRooms())["B"] == "new rooms of B"; }));

  // Frames: garbage, a bundle without a frame, a frame under a guessed
  // secret, a genuine frame for B replayed onto A's channel, and a genuine
  // frame for A that claims to be from another sender.
  const std::string forgeries[] = {
      "",
      std::string(64, '\xff'),
      "5\nhello",
      encodeFrame(forger, "A", FrameView{"B", 1, 1, "5\nforged"}),
      encodeFrame(mac, "B", FrameView{"Z", 1, 1, "8\nreplayed"}),
      [&] {
        std::string f = encodeFrame(mac, "A", FrameView{"Y", 1, 1, "7\nswapped"});
        f[2] = 'Z';
        return f;
      }(),
  };
  for (const auto& f : forgeries) ASSERT_FALSE(admin_->command({"PUBLISH", "quorlane:to:A", f})->isError());
  // Genuine frames of a sender "Z", one sent twice and one after a gap.
  auto z = [&](std::uint64_t sequence, const std::string& message) {
    std::string bundle = std::to_string(message.size()) + "\n" + message;
    return encodeFrame(mac, "A", FrameView{"Z", 1, sequence, bundle});
  };
  for (const auto& f : {z(1, "z1"), z(1, "z1"), z(3, "z3"), z(4, "z4")})
    ASSERT_FALSE(admin_->command({"PUBLISH", "quorlane:to:A", f})->isError());
  linkB->send("A", "from B");

  std::vector<std::string> expected{"z1", "z3", "z4", "from B"};
  ASSERT_TRUE(eventually([&] { return a.messagesNow().size() >= expected.size(); }));
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(a.mu);
  EXPECT_EQ(a.messages, expected);
  EXPECT_EQ(a.senders, (std::vector<std::string>{"Z", "Z", "Z", "B"}));
  EXPECT_EQ(a.gaps, std::vector<std::string>{"Z"});
  auto counts = linkA->counts();
  EXPECT_GE(counts.forged, 4u + std::size(forgeries));
  EXPECT_EQ(counts.duplicate, 1u);
  EXPECT_EQ(counts.gaps, 1u);
}

TEST_F(LinkTest, OpenRefusesWithoutASecret) {
  LinkSettings settings;
  settings.redisUrl = server_->url(database_);
  settings.instanceId = "A";
  auto link = Link::open(settings, {});
  ASSERT_FALSE(link.ok());
  EXPECT_NE(link.error().message.find("shared secret"), std::string::npos);
  auto members = admin_->command({"SMEMBERS", "quorlane:instances"});
  ASSERT_TRUE(members.ok());
  EXPECT_TRUE(members->elements.empty());
}

}  // namespace
}  // namespace quorlane::cluster
