// Whether an instance finds, at a renewal, that it was taken for dead: a
// death recorded of its epoch, or its registration lapsed past the
// time-to-live - but never because Redis restarted empty.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cluster/keys.hpp"
#include "cluster/mac.hpp"
#include "cluster/registration.hpp"
#include "cluster/signed_value.hpp"

namespace quorlane::cluster {
namespace {

using namespace std::chrono_literals;
constexpr const char* kRegistrationSecret = "registration secret";

Reply integer(long long v) {
  Reply r;
  r.type = Reply::Type::Integer;
  r.integer = v;
  return r;
}
Reply text(std::string s) {
  Reply r;
  r.type = Reply::Type::String;
  r.text = std::move(s);
  return r;
}
Reply nil() { return Reply{}; }

TEST(Registration, FencedOnlyWhenOthersMayHaveTakenItForDead) {
  LinkSettings settings;
  settings.instanceId = "X";
  settings.ttl = 1'000ms;
  Mac mac(kRegistrationSecret);
  Mac forger("not the secret");
  auto epochKey = [&](Mac& m, std::uint64_t e) { return text(signValue(m, keys::epoch("X"), e, {})); };
  auto deadKey = [&](Mac& m, std::uint64_t e) { return text(signValue(m, keys::dead("X"), e, {})); };
  struct Case {
    const char* what;
    Reply alive, epoch, dead;
    std::chrono::milliseconds since;
    bool fenced;
    std::uint64_t next;
  };
  const Case cases[] = {
      {"renewed in time", integer(1), epochKey(mac, 3), nil(), 300ms, false, 0},
      {"found dead at its epoch", integer(1), epochKey(mac, 3), deadKey(mac, 3), 300ms, true, 4},
      {"found dead at an earlier epoch", integer(1), epochKey(mac, 3), deadKey(mac, 2), 300ms, false, 0},
      {"a forged death", integer(1), epochKey(mac, 3), deadKey(forger, 3), 300ms, false, 0},
      {"a death recorded under another key", integer(1), epochKey(mac, 3), epochKey(mac, 3), 300ms, false, 0},
      {"lapsed past the ttl", integer(0), epochKey(mac, 3), nil(), 1'500ms, true, 4},
      {"lapsed and found dead", integer(0), epochKey(mac, 3), deadKey(mac, 3), 5'000ms, true, 4},
      {"key gone within the ttl", integer(0), epochKey(mac, 3), nil(), 900ms, false, 0},
      {"Redis restarted empty, after long", integer(0), nil(), nil(), 5'000ms, false, 0},
      {"Redis restarted empty, soon", integer(0), nil(), nil(), 400ms, false, 0},
      {"a forged epoch key", integer(0), epochKey(forger, 3), nil(), 5'000ms, false, 0},
      {"the next epoch passes every one recorded", integer(0), epochKey(mac, 7), deadKey(mac, 3), 5'000ms,
       true, 8},
      {"an error instead of an answer", text("ERR"), epochKey(mac, 3), nil(), 5'000ms, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply replies[kFenceCheckCommands] = {c.alive, c.epoch, c.dead};
    auto verdict = judgeFence(mac, settings, 3, replies, c.since);
    EXPECT_EQ(verdict.fenced, c.fenced);
    if (c.fenced) {
      EXPECT_EQ(verdict.nextEpoch, c.next);
      EXPECT_FALSE(verdict.why.empty());
    }
  }
}

}  // namespace
}  // namespace quorlane::cluster
