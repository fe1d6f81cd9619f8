#pragma once
// The fixture of the link tests: links on a real Redis server of the test's
// own, each in a database of its own, and what their callbacks observed.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cluster/link.hpp"
#include "cluster/redis_connection.hpp"
#include "cluster/redis_url.hpp"
#include "support/throwaway_redis.hpp"
#include "util/log.hpp"

namespace quorlane::cluster::link_tests {

using namespace std::chrono_literals;
using quorlane::testing::ThrowawayRedis;

constexpr auto kTtl = 600ms;
constexpr auto kDeadline = 5s;
constexpr const char* kSecret = "the cluster's shared secret";

// Polls `condition` until it holds or the deadline passes.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds deadline = kDeadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// What one instance received and noticed, filled in by its callbacks on the
// link's threads.
struct Observed {
  std::mutex mu;
  std::vector<std::string> messages;
  std::vector<std::string> gone;
  std::vector<std::string> dropped;
  std::vector<std::string> senders;  // who sent each message, as its frame proves
  std::vector<std::string> gaps;
  int fenced = 0;
  std::vector<std::string> heldLost;
  std::string directory;
  std::string presence;

  std::vector<std::string> messagesNow() {
    std::lock_guard lock(mu);
    return messages;
  }
  std::vector<std::string> goneNow() {
    std::lock_guard lock(mu);
    return gone;
  }
  std::vector<std::string> heldLostNow() {
    std::lock_guard lock(mu);
    return heldLost;
  }
  int fencedNow() {
    std::lock_guard lock(mu);
    return fenced;
  }
  void setDirectory(std::string value) {
    std::lock_guard lock(mu);
    directory = std::move(value);
  }
};

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logger exists before any link's threads write to it, as in the
    // server: made lazily by the first line of a thread, it would be made
    // where the other threads cannot see it done.
    util::initLogging();
    std::string whyNot;
    server_ = ThrowawayRedis::shared(whyNot);
    if (server_ == nullptr) GTEST_SKIP() << whyNot;
    // Each test has a database of its own, emptied first.
    static int tests = 0;
    database_ = 1 + (tests++ % 15);
    auto url = parseRedisUrl(server_->url(database_));
    ASSERT_TRUE(url.ok());
    auto conn = RedisConnection::open(*url, 2s, 2s);
    ASSERT_TRUE(conn.ok()) << conn.error().message;
    admin_ = std::move(*conn);
    ASSERT_TRUE(admin_->command({"FLUSHDB"}).ok());
  }

  std::unique_ptr<Link> open(const std::string& id, Observed& seen, std::string url = {}) {
    LinkSettings settings;
    settings.redisUrl = url.empty() ? server_->url(database_) : url;
    settings.instanceId = id;
    settings.record = "record of " + id;
    settings.ttl = ttl_;
    settings.directoryPeriod = 20ms;
    settings.presencePeriod = 50ms;
    settings.awayLimit = awayLimit_;
    settings.secret = kSecret;
    LinkCallbacks callbacks;
    callbacks.onSendsDropped = [&seen](const std::string& to) {
      std::lock_guard lock(seen.mu);
      seen.dropped.push_back(to);
    };
    callbacks.onMessage = [&seen](std::string_view from, std::string_view m) {
      std::lock_guard lock(seen.mu);
      seen.senders.emplace_back(from);
      seen.messages.emplace_back(m);
    };
    callbacks.onGap = [&seen](const std::string& from) {
      std::lock_guard lock(seen.mu);
      seen.gaps.push_back(from);
    };
    callbacks.onFenced = [&seen] {
      std::lock_guard lock(seen.mu);
      ++seen.fenced;
    };
    callbacks.onHeldLost = [&seen](const std::string& name) {
      std::lock_guard lock(seen.mu);
      seen.heldLost.push_back(name);
    };
    callbacks.onInstanceGone = [&seen](const std::string& other) {
      std::lock_guard lock(seen.mu);
      seen.gone.push_back(other);
    };
    callbacks.directory = [&seen] {
      std::lock_guard lock(seen.mu);
      return seen.directory;
    };
    callbacks.presence = [&seen] {
      std::lock_guard lock(seen.mu);
      return seen.presence;
    };
    auto link = Link::open(std::move(settings), std::move(callbacks));
    EXPECT_TRUE(link.ok()) << link.error().message;
    return link.ok() ? std::move(*link) : nullptr;
  }

  // Links A and B, each with a directory of its own, once A reads both.
  void openListedPair(Observed& a, Observed& b, std::unique_ptr<Link>& linkA, std::unique_ptr<Link>& linkB) {
    a.setDirectory("rooms of A");
    b.setDirectory("rooms of B");
    linkA = open("A", a);
    linkB = open("B", b);
    ASSERT_TRUE(linkA && linkB);
    ASSERT_TRUE(eventually([&] { return values(linkA->readRooms()) == pairDirectories(); }));
  }
  // What either link of that pair reads of the two.
  static std::map<std::string, std::string> pairDirectories() {
    return {{"A", "rooms of A"}, {"B", "rooms of B"}};
  }

  // id -> value of what `read` returns, or {"error", message}.
  static std::map<std::string, std::string> values(const util::Result<std::vector<InstanceEntry>>& read) {
    if (!read.ok()) return {{"error", read.error().message}};
    std::map<std::string, std::string> out;
    for (const auto& e : *read) out[e.id] = e.value;
    return out;
  }

  ThrowawayRedis* server_ = nullptr;
  int database_ = 0;
  std::size_t awayLimit_ = LinkSettings{}.awayLimit;
  std::chrono::milliseconds ttl_ = kTtl;
  std::unique_ptr<RedisConnection> admin_;
};

}  // namespace quorlane::cluster::link_tests
