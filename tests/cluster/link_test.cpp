// Links between instances on a real Redis server of the test's own: they
// see each other, carry messages exactly and in order, notice deaths and
// come back after losing their connections.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cluster/link.hpp"
#include "cluster/link_testing.hpp"
#include "cluster/redis_connection.hpp"
#include "link_fixture.hpp"

namespace quorlane::cluster {
namespace {

using namespace link_tests;

TEST_F(LinkTest, InstancesSeeEachOthersRoomsAndPresence) {
  // One of them logs in as a user of its own, with a password that needs
  // escaping, which also takes AUTH and SELECT through their paths.
  ASSERT_FALSE(
      admin_->command({"ACL", "SETUSER", "linktester", "on", ">p@ss:w/rd", "~*", "&*", "+@all"})->isError());
  Observed a;
  Observed b;
  a.setDirectory("rooms of A");
  a.presence = "presence of A";
  b.setDirectory(std::string("rooms\0of B", 10));
  b.presence = "presence of B";
  auto linkA = open("A1", a,
                    "redis://linktester:p%40ss%3Aw%2Frd@127.0.0.1:" + std::to_string(server_->port()) + "/" +
                        std::to_string(database_));
  auto linkB = open("B2", b);
  ASSERT_TRUE(linkA && linkB);

  std::map<std::string, std::string> bothRooms = {{"A1", "rooms of A"},
                                                  {"B2", std::string("rooms\0of B", 10)}};
  EXPECT_TRUE(eventually([&] { return values(linkB->readRooms()) == bothRooms; }))
      << values(linkB->readRooms()).size();
  std::map<std::string, std::string> bothPresence = {{"A1", "presence of A"}, {"B2", "presence of B"}};
  EXPECT_TRUE(eventually([&] { return values(linkA->readPresence()) == bothPresence; }));
  auto rooms = linkA->readRooms();
  ASSERT_TRUE(rooms.ok());
  ASSERT_EQ(rooms->size(), 2u);
  EXPECT_EQ((*rooms)[0].record, "record of A1");
  EXPECT_EQ((*rooms)[1].record, "record of B2");

  // A changed directory reaches the others.
  a.setDirectory("new rooms of A");
  EXPECT_TRUE(eventually([&] { return values(linkB->readRooms())["A1"] == "new rooms of A"; }));
}

TEST_F(LinkTest, MessagesArriveExactlyAndInOrderWithWhatJobsPublish) {
  Observed a;
  Observed b;
  auto linkA = open("A", a);
  auto linkB = open("B", b);
  ASSERT_TRUE(linkA && linkB);

  std::vector<std::string> expected;
  std::string binary("\0zero\nnew line\r\n\xff\xfe end\0", 24);
  linkA->send("B", binary);
  expected.push_back(binary);
  for (int i = 0; i < 300; ++i) {
    std::string m = "message " + std::to_string(i);
    if (i % 100 == 50) {
      // A job's publishes go out right where the job stood among the sends.
      linkA->post([i](Link::Outbox& out) {
        out.publish("B", "job " + std::to_string(i) + " first");
        out.publish("B", "job " + std::to_string(i) + " second");
      });
      expected.push_back("job " + std::to_string(i) + " first");
      expected.push_back("job " + std::to_string(i) + " second");
    }
    linkA->send("B", m);
    expected.push_back(m);
  }
  EXPECT_TRUE(eventually([&] { return b.messagesNow().size() >= expected.size(); }));
  EXPECT_EQ(b.messagesNow(), expected);
  EXPECT_TRUE(a.messagesNow().empty());
}

TEST_F(LinkTest, StoppedInstanceLeavesAtOnceAndIsReportedGone) {
  Observed a;
  Observed b;
  auto linkA = open("A", a);
  auto linkB = open("B", b);
  ASSERT_TRUE(linkA && linkB);
  ASSERT_TRUE(eventually([&] { return values(linkA->readRooms()).size() == 2; }));
  // A's watch looks every third of the time-to-live; once it has seen B
  // alive, B's clean exit counts as a death for it too.
  std::this_thread::sleep_for(kTtl);

  // What B queued just before stopping is still delivered.
  linkB->send("A", "last words");
  linkB->stop();
  linkB->stop();  // idempotent
  EXPECT_EQ(values(linkA->readRooms()), (std::map<std::string, std::string>{{"A", ""}}));
  EXPECT_TRUE(eventually([&] { return a.messagesNow() == std::vector<std::string>{"last words"}; }));
  EXPECT_TRUE(eventually([&] { return a.goneNow() == std::vector<std::string>{"B"}; }));
  // Sends after stop go nowhere and do not block.
  linkB->send("A", "from beyond");
}

TEST_F(LinkTest, EverySurvivorLearnsOfADeathOnce) {
  Observed a;
  Observed b;
  Observed c;
  auto linkA = open("A", a);
  auto linkB = open("B", b);
  auto linkC = open("C", c);
  ASSERT_TRUE(linkA && linkB && linkC);
  ASSERT_TRUE(eventually([&] { return values(linkA->readRooms()).size() == 3; }));

  auto died = std::chrono::steady_clock::now();
  LinkTesting::abandon(*linkC);
  // C's keys are still there until they expire: it is not stopped, it is
  // silent.
  EXPECT_EQ(values(linkA->readRooms()).count("C"), 1u);
  // Each survivor reports it, though they all clean up the set: within the time-to-live and one renewal
  // period, with slack for slow sanitizer builds.
  ASSERT_TRUE(eventually([&] { return !a.goneNow().empty() && !b.goneNow().empty(); }));
  auto noticed = std::chrono::steady_clock::now() - died;
  EXPECT_LT(noticed, kTtl + kTtl / 3 + 1s);
  EXPECT_EQ(values(linkA->readRooms()).count("C"), 0u);
  EXPECT_EQ(values(linkB->readPresence()).count("C"), 0u);
  // A few renewals later it is still reported once, and nobody else is.
  std::this_thread::sleep_for(kTtl);
  EXPECT_EQ(a.goneNow(), std::vector<std::string>{"C"});
  EXPECT_EQ(b.goneNow(), std::vector<std::string>{"C"});
}

TEST_F(LinkTest, ComesBackAfterItsConnectionsAreKilled) {
  Observed a;
  Observed b;
  auto linkA = open("A", a);
  auto linkB = open("B", b);
  ASSERT_TRUE(linkA && linkB);

  // Every client but this one: both links' outboxes, subscribers and readers.
  auto killed = admin_->command({"CLIENT", "KILL", "SKIPME", "yes"});
  ASSERT_TRUE(killed.ok());
  ASSERT_GE(killed->integer, 4);

  // Send until something gets through, then everything after it arrives in
  // order.
  int probes = 0;
  ASSERT_TRUE(eventually([&] {
    linkA->send("B", "probe " + std::to_string(probes++));
    std::this_thread::sleep_for(20ms);
    return !b.messagesNow().empty();
  }));
  std::vector<std::string> before = b.messagesNow();
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) {
    linkA->send("B", "after " + std::to_string(i));
    expected.push_back("after " + std::to_string(i));
  }
  ASSERT_TRUE(eventually([&] { return b.messagesNow().size() >= before.size() + 50; }));
  auto all = b.messagesNow();
  EXPECT_EQ(std::vector<std::string>(all.end() - 50, all.end()), expected);
  // Both are still registered, and the readers found their way back.
  EXPECT_TRUE(eventually([&] { return values(linkA->readRooms()).size() == 2; }));
  EXPECT_TRUE(a.goneNow().empty());
  EXPECT_TRUE(b.goneNow().empty());
}

TEST_F(LinkTest, WhatNobodyWasSubscribedToHearIsPublishedAgainUntilItIsHeard) {
  ttl_ = 10s;  // the freeze below must not make B look dead
  Observed a;
  Observed b;
  auto linkA = open("A", a);
  auto linkB = open("B", b);
  ASSERT_TRUE(linkA && linkB);
  linkA->send("B", "before");
  ASSERT_TRUE(eventually([&] { return b.messagesNow().size() == 1; }));

  // B's subscription is cut while B is frozen: for a second nobody listens
  // on its channel, and every publish to it reaches no one.
  LinkTesting::pause(*linkB, 1s);
  auto killed = admin_->command({"CLIENT", "KILL", "TYPE", "pubsub"});
  ASSERT_TRUE(killed.ok());
  ASSERT_GE(killed->integer, 1);
  std::vector<std::string> expected{"before"};
  for (int i = 0; i < 20; ++i) {
    linkA->send("B", "unheard " + std::to_string(i));
    expected.push_back("unheard " + std::to_string(i));
  }
  ASSERT_TRUE(eventually([&] { return b.messagesNow().size() >= expected.size(); }));
  EXPECT_EQ(b.messagesNow(), expected);
  std::lock_guard lock(b.mu);
  EXPECT_TRUE(b.gaps.empty());
  EXPECT_TRUE(a.dropped.empty());
}

TEST_F(LinkTest, WhileRedisIsAwayJobsWaitSendsWaitUpToTheLimitAndTheDroppedAreReported) {
  awayLimit_ = 4;
  Observed a;
  auto linkA = open("A", a);
  ASSERT_TRUE(linkA);
  std::thread outage([&] { EXPECT_TRUE(server_->restart(2s)); });
  // The outbox finds Redis gone at its next presence write.
  std::this_thread::sleep_for(500ms);
  std::atomic<int> ranAway{0};
  for (int i = 0; i < 3; ++i) linkA->send("B", "kept " + std::to_string(i));
  linkA->send("C", "kept too");  // the limit: what follows to C is dropped
  for (int i = 0; i < 5; ++i) linkA->send("C", "dropped " + std::to_string(i));
  // Jobs wait whatever the limit: one may be what keeps a queue flowing.
  for (int i = 0; i < 3; ++i) linkA->post([&](Link::Outbox&) { ++ranAway; });
  outage.join();
  EXPECT_TRUE(eventually([&] { return ranAway == 3; }, 10s)) << ranAway;
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard lock(a.mu);
        return !a.dropped.empty();
      },
      10s));
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(a.mu);
  EXPECT_EQ(a.dropped, std::vector<std::string>{"C"});
}

TEST_F(LinkTest, WritesEverythingAgainWhenRedisForgetsIt) {
  Observed a;
  Observed b;
  std::unique_ptr<Link> linkA;
  std::unique_ptr<Link> linkB;
  ASSERT_NO_FATAL_FAILURE(openListedPair(a, b, linkA, linkB));

  // The connections stay up, but every key is gone; neither directory has
  // changed since it was written.
  ASSERT_FALSE(admin_->command({"FLUSHDB"})->isError());
  EXPECT_TRUE(eventually([&] { return values(linkB->readRooms()) == pairDirectories(); }));
}

TEST_F(LinkTest, OpenRefusesClearlyAndNeverShowsThePassword) {
  int nowhere = ThrowawayRedis::freeLocalPort();
  std::string here = "127.0.0.1:" + std::to_string(server_->port()) + "/" + std::to_string(database_);
  struct Case {
    std::string url, id, errorPart;
  };
  const Case cases[] = {
      {"redis://u:topsecret@127.0.0.1:" + std::to_string(nowhere), "A", "cannot connect"},
      // The server has no such user: Redis's refusal, not the password.
      {"redis://u:topsecret@" + here, "A", "refused the login"},
      {"redis://:topsecret@" + here, "A", "refused the login"},
      {"redis://127.0.0.1:" + std::to_string(server_->port()) + "/999", "A", "refused the database"},
      {"http://u:topsecret@" + here, "A", "redis://"},
      {"redis://" + here, "", "letters and digits"},
      {"redis://" + here, "a-b", "letters and digits"},
      {"redis://" + here, "a b", "letters and digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.id);
    LinkSettings settings;
    settings.redisUrl = c.url;
    settings.instanceId = c.id;
    settings.secret = kSecret;
    auto link = Link::open(settings, {});
    ASSERT_FALSE(link.ok());
    EXPECT_THAT(link.error().message, ::testing::HasSubstr(c.errorPart));
    EXPECT_THAT(link.error().message, ::testing::Not(::testing::HasSubstr("topsecret")));
  }
  LinkSettings unreachable;
  unreachable.redisUrl = "redis://127.0.0.1:" + std::to_string(nowhere);
  unreachable.instanceId = "A";
  unreachable.secret = kSecret;
  EXPECT_THAT(Link::open(unreachable, {}).error().message,
              ::testing::HasSubstr("127.0.0.1:" + std::to_string(nowhere)));
  // Nothing was left registered by the refused attempts.
  auto members = admin_->command({"SMEMBERS", "quorlane:instances"});
  ASSERT_TRUE(members.ok());
  EXPECT_TRUE(members->elements.empty());
}

}  // namespace
}  // namespace quorlane::cluster
