// Faults inflicted on a running cluster of three instances with rooms
// shared across them; after each, within a time-to-live and five seconds,
// every player either hears their room again or has been told room_left, no
// seat is held by nobody, and every live room is listed by every instance.
//
// A fault is one function; a case is one line that names it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cluster/bundle.hpp"
#include "cluster/frame.hpp"
#include "cluster/keys.hpp"
#include "cluster/link_testing.hpp"
#include "cluster/mac.hpp"
#include "cluster/redis_connection.hpp"
#include "cluster/redis_url.hpp"
#include "handler/cluster_bridge_testing.hpp"
#include "handler/cluster_envelope.hpp"
#include "handler/cluster_fixture.hpp"

namespace quorlane::testing {
namespace {

using util::Json;
using namespace std::chrono_literals;

// The fixture's instances live this long without renewal.
constexpr auto kTtl = 1s;

class ClusterChaosTest : public ClusterTest {
 protected:
  // What the fault does; false when it could not be done (the test fails).
  using Fault = std::function<bool(ClusterChaosTest&)>;

  // A player of one instance and what they have heard since the fault.
  struct Member {
    std::unique_ptr<WsClient> ws;
    bool heard = false;
    bool toldLeft = false;
  };
  struct SharedRoom {
    std::string id;
    std::unique_ptr<WsClient> host;
    std::vector<Member> guests;
  };

  // Room `id` on `host`'s instance, joined by one player of each of `from`.
  SharedRoom shareRoom(TestServer& home, const std::vector<TestServer*>& from) {
    SharedRoom r;
    r.host = clientOf(home);
    r.host->send("create_room", {{"nickname", "H"}, {"max_players", 6}});
    r.id = r.host->readUntil("room_created")["payload"]["room_id"];
    for (auto* s : from) {
      Member m{clientOf(*s)};
      EXPECT_FALSE(waitForListedRoom(*m.ws, r.id).is_null());
      m.ws->send("join_room", {{"room_id", r.id}, {"nickname", "G"}});
      EXPECT_EQ(m.ws->readUntil("room_joined")["payload"]["room_id"], r.id);
      r.guests.push_back(std::move(m));
    }
    return r;
  }

  // Whether a player may be told room_left: a fault that only sends what
  // no instance should believe moves nobody.
  enum class Leaving { Allowed, Never };

  void survives(const Fault& fault, Leaving leaving = Leaving::Allowed) {
    auto& a = addInstance();
    auto& b = addInstance();
    auto& c = addInstance();
    instances_ = {&a, &b, &c};
    std::vector<SharedRoom> rooms;
    rooms.push_back(shareRoom(a, {&b, &c}));
    rooms.push_back(shareRoom(b, {&a}));
    ASSERT_FALSE(HasFailure()) << "the rooms were not shared";

    ASSERT_TRUE(fault(*this)) << "the fault could not be inflicted";

    // Each host speaks until every guest has heard it or been told it left.
    auto deadline = std::chrono::steady_clock::now() + kTtl + 5s;
    auto settled = [&] {
      for (const auto& r : rooms) {
        for (const auto& g : r.guests) {
          if (!g.heard && !g.toldLeft) return false;
        }
      }
      return true;
    };
    for (int n = 0; !settled() && std::chrono::steady_clock::now() < deadline; ++n) {
      for (auto& r : rooms) r.host->send("send_chat", {{"text", "probe " + std::to_string(n)}});
      auto until = std::chrono::steady_clock::now() + 200ms;
      while (std::chrono::steady_clock::now() < until) {
        for (auto& r : rooms) {
          for (auto& g : r.guests) {
            auto text = g.ws->readText(10ms);
            if (!text) continue;
            Json msg = util::decode(*text);
            if (msg["type"] == "room_left") g.toldLeft = true;
            if (msg["type"] == "chat" && !g.toldLeft &&
                msg["payload"]["text"].get<std::string>().starts_with("probe "))
              g.heard = true;
          }
        }
      }
    }
    for (const auto& r : rooms) {
      for (std::size_t i = 0; i < r.guests.size(); ++i) {
        EXPECT_TRUE(r.guests[i].heard || r.guests[i].toldLeft)
            << "guest " << i << " of room " << r.id << " hears nothing and was told nothing";
        if (leaving == Leaving::Never) {
          EXPECT_FALSE(r.guests[i].toldLeft) << "guest " << i << " of room " << r.id << " was moved";
        }
      }
    }

    // No seat held by nobody: the room counts its host and the guests who
    // were not told they left, and every instance lists it.
    std::vector<std::unique_ptr<WsClient>> listers;
    for (auto* s : {&a, &b, &c}) listers.push_back(clientOf(*s));
    for (const auto& r : rooms) {
      std::size_t seated = 1;
      for (const auto& g : r.guests) seated += g.toldLeft ? 0 : 1;
      for (std::size_t i = 0; i < listers.size(); ++i) {
        Json row = waitForListedRoom(*listers[i], r.id);
        ASSERT_FALSE(row.is_null()) << "instance " << i << " does not list room " << r.id;
        auto rowDeadline = std::chrono::steady_clock::now() + 3s;
        while (row["player_count"] != seated && std::chrono::steady_clock::now() < rowDeadline) {
          std::this_thread::sleep_for(100ms);
          row = waitForListedRoom(*listers[i], r.id);
        }
        EXPECT_EQ(row["player_count"], seated) << "room " << r.id << " as instance " << i << " lists it";
      }
    }
  }

  static Fault redisDown(std::chrono::milliseconds down) {
    return [down](ClusterChaosTest& t) { return t.redis_->restart(down); };
  }

  // Redis stops answering (SIGSTOP) for `pause`: connections stay open and
  // every key's time-to-live runs out meanwhile.
  static Fault redisPaused(std::chrono::milliseconds pause) {
    return [pause](ClusterChaosTest& t) {
      auto paused = t.redis_->pause();
      std::this_thread::sleep_for(pause);
      return true;
    };
  }

  // The second instance stops answering, as a paused process would, for
  // longer than the others wait before they take it for dead.
  static Fault instancePaused(std::chrono::milliseconds pause) {
    return [pause](ClusterChaosTest& t) {
      auto& link = handler::ClusterBridgeTesting::link(bridgeOf(*t.instances_[1]));
      cluster::LinkTesting::pause(link, pause);
      std::this_thread::sleep_for(pause);
      return true;
    };
  }

  // Whoever can write to Redis, without the cluster's secret: junk, an
  // envelope without a frame, frames made with another secret in the name
  // of an instance (one says a guest's connection is gone, one claims a
  // seat), and a directory of rooms for an instance that does not exist.
  static Fault forgedMessages() {
    return [](ClusterChaosTest& t) {
      auto url = cluster::parseRedisUrl(t.redis_->url(t.database_));
      if (!url.ok()) return false;
      auto conn = cluster::RedisConnection::open(*url, 2s, 2s);
      if (!conn.ok()) return false;
      cluster::Mac wrong("not the cluster's secret at all");
      std::vector<std::string> ids;
      for (auto* s : t.instances_) ids.push_back(bridgeOf(*s).instanceId());
      for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string& to = ids[i];
        const std::string& other = ids[(i + 1) % ids.size()];
        std::vector<std::string> forged = {"junk", "in\n" + other + "\nx\n0\n\n{}"};
        for (auto kind : {handler::EnvelopeKind::Gone, handler::EnvelopeKind::Release}) {
          for (auto* s : t.instances_) {
            Json online = s->hub().onlineClientsList();
            if (!online.is_array()) continue;
            for (const auto& row : online) {
              std::string bundle;
              cluster::appendToBundle(
                  bundle, handler::encodeEnvelope({.kind = kind, .from = other, .client = row["id"]}));
              forged.push_back(cluster::encodeFrame(wrong, to, {other, 1, 1, bundle}));
            }
          }
        }
        for (const auto& bytes : forged) {
          if (!(*conn)->command({"PUBLISH", cluster::keys::channel(to), bytes}).ok()) return false;
        }
      }
      std::string rooms = R"({"rooms":[{"room_id":"FORGED","state":"waiting","player_count":1,)"
                          R"("real_players":1,"max_players":6}],"seats":{}})";
      auto wrote = (*conn)->pipeline({{"SET", cluster::keys::instance("forger"), "record"},
                                      {"SET", cluster::keys::rooms("forger"), rooms},
                                      {"SADD", cluster::keys::instances(), "forger"},
                                      {"SET", cluster::keys::rooms(ids[0]), rooms}});
      return wrote.ok();
    };
  }

  std::vector<TestServer*> instances_;
};

TEST_F(ClusterChaosTest, RedisKilledForThreeSecondsAndRestartedEmpty) { survives(redisDown(3s)); }

TEST_F(ClusterChaosTest, RedisPausedPastTheTtl) { survives(redisPaused(3 * kTtl)); }

TEST_F(ClusterChaosTest, AnInstancePausedPastTheTtlAndResumed) { survives(instancePaused(3 * kTtl)); }

TEST_F(ClusterChaosTest, ForgedAndCorruptedMessagesHaveNoEffect) {
  survives(forgedMessages(), Leaving::Never);
  std::uint64_t forged = 0;
  for (auto* s : instances_) forged += bridgeOf(*s).linkCounts().forged;
  EXPECT_GT(forged, 0u);
  // No instance lists a room only a forger wrote.
  for (auto* s : instances_) {
    auto lister = clientOf(*s);
    lister->send("list_rooms");
    auto rooms = lister->readUntil("room_list")["payload"]["rooms"];
    for (const auto& row : rooms) EXPECT_NE(row["room_id"], "FORGED");
  }
}

}  // namespace
}  // namespace quorlane::testing
