// The pieces behind the connection caps and the accept loop's error
// handling, where a socket adds nothing: how connections are grouped by
// address, how the caps come from the settings, and the log throttle.

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>

#include <array>
#include <cerrno>
#include <vector>

#include "http/accept_errors.hpp"
#include "http/connection_limits.hpp"

namespace quorlane::http {
namespace {

using namespace std::chrono_literals;

// IPv4 addresses are counted one by one, IPv6 addresses by their leading 64 bits.
TEST(ConnectionLimits, AddressesAreCountedPerSubscriber) {
  auto key = [](const char* a) { return addressKey(boost::asio::ip::make_address(a)); };
  EXPECT_EQ(key("203.0.113.7"), "203.0.113.7");
  // An IPv4 address mapped into IPv6 must give the plain address's key, or one peer could be
  // counted under two keys.
  EXPECT_EQ(key("::ffff:203.0.113.7"), "203.0.113.7");
  EXPECT_NE(key("203.0.113.7"), key("203.0.113.8"));
  // One /64 is one subscriber, who can pick any address in it.
  EXPECT_EQ(key("2001:db8:1:2::1"), key("2001:db8:1:2:ffff:ffff:ffff:ffff"));
  // These two differ in the fourth group, the last one inside the 64 bits.
  EXPECT_NE(key("2001:db8:1:2::1"), key("2001:db8:1:3::1"));
}

TEST(ConnectionLimits, CapsFromTheSettings) {
  constexpr auto kNone = ConnectionTable::kNoCap;
  struct Case {
    const char* name;
    std::size_t maxConnections, perAddress, descriptorReserve, httpReserve, descriptors;
    std::size_t total, upgraded, perAddressCap;
  };
  // A maximum of zero derives the total: 20000 descriptors less the reserve of 128 give 19872, and
  // 64 less for upgraded connections gives 19808. A total of 10 cannot spare 64, so upgraded ones
  // get half, 5. With 100 descriptors the reserve is larger than the supply, and the caps stop at
  // 1 instead of wrapping below zero.
  const Case cases[] = {
      {"derived from descriptors", 0, 256, 128, 64, 20000, 19872, 19808, 256},
      {"set explicitly", 1000, 0, 128, 64, 20000, 1000, 936, kNone},
      {"small total keeps half for players", 10, 3, 128, 64, 20000, 10, 5, 3},
      {"descriptors below the reserve", 0, 256, 128, 64, 100, 1, 1, 256},
      {"no descriptor limit", 0, 0, 128, 64, 0, kNone, kNone, kNone},
  };
  for (const auto& c : cases) {
    auto caps = capsFor(c.maxConnections, c.perAddress, c.descriptorReserve, c.httpReserve, c.descriptors);
    EXPECT_EQ(caps.total, c.total) << c.name;
    EXPECT_EQ(caps.upgraded, c.upgraded) << c.name;
    EXPECT_EQ(caps.perAddress, c.perAddressCap) << c.name;
  }
}

TEST(ConnectionLimits, SlotsCountUntilTheyAreDestroyedWhereverTheyWent) {
  auto table = std::make_shared<ConnectionTable>(ConnectionTable::Caps{3, 2, 1});
  auto a = table->admit("a");
  auto b = table->admit("a");
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(table->admit("a")) << "per address";
  auto c = table->admit("c");
  ASSERT_TRUE(c);
  EXPECT_FALSE(table->admit("d")) << "in all";

  EXPECT_TRUE(a->upgrade());
  EXPECT_FALSE(b->upgrade()) << "the upgraded band is full";
  EXPECT_EQ(a->key(), "a");
  EXPECT_EQ(b->key(), "a");
  // Moved on with its connection, the slot still counts; destroyed, it
  // frees its place and its band.
  ConnectionSlot moved = std::move(*a);
  EXPECT_EQ(moved.key(), "a");
  EXPECT_EQ(a->key(), "") << "a moved-from slot counts nothing";
  a.reset();
  EXPECT_EQ(table->open(), 3u);
  moved = ConnectionSlot();
  EXPECT_EQ(table->open(), 2u);
  EXPECT_TRUE(b->upgrade());
  EXPECT_TRUE(table->admit("a"));
}

TEST(ConnectionLimits, PressureMarkFromItsShare) {
  constexpr auto kNone = ConnectionTable::kNoCap;
  struct Case {
    std::size_t total, percent, mark;
  };
  const Case cases[] = {
      {20000, 90, 18000}, {19872, 90, 17884}, {3, 50, 1},         {10, 100, 10},
      {10, 250, 10},      {10, 0, kNone},     {kNone, 90, kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pressureFor(c.total, c.percent), c.mark) << c.total << " at " << c.percent << " %";
  }
}

// Stands for a connection: notes in a shared log that the table asked it
// to close, and whether the serial was the one it was queued under.
struct Waiter final : Evictable {
  int id = 0;
  std::vector<int>* log = nullptr;
  std::size_t wrongSerials = 0;
  std::size_t asked = 0;
  void evict(std::uint32_t serial) override {
    log->push_back(id);
    ++asked;
    if (serial != waitSerial()) ++wrongSerials;
  }
};

struct Waiters {
  std::vector<int> log;
  std::array<Waiter, 8> w;
  Waiters() {
    for (int i = 0; i < 8; ++i) {
      w[i].id = i;
      w[i].log = &log;
    }
  }
  std::size_t wrongSerials() const {
    std::size_t n = 0;
    for (const auto& one : w) n += one.wrongSerials;
    return n;
  }
};

TEST(ConnectionAdmission, PastTheMarkEachNewcomerClosesTheTwoOldestWaitingForAHead) {
  ConnectionTable::Caps caps{.total = 10, .pressure = 6, .silentWebSocketAge = 1h};
  auto table = std::make_shared<ConnectionTable>(caps);
  Waiters ws;
  auto& w = ws.w;
  std::vector<ConnectionSlot> slots;
  for (int i = 0; i < 6; ++i) slots.push_back(*table->admit("a"));
  for (int i = 0; i < 5; ++i) slots[i].startWaiting(w[i], Waiting::RequestHead);
  // One that got its head in is talking: never closed.
  slots[5].startWaiting(w[5], Waiting::RequestHead);
  slots[5].stopWaiting(w[5]);
  EXPECT_EQ(ws.log, std::vector<int>{}) << "below the mark";

  slots.push_back(*table->admit("b"));
  EXPECT_EQ(ws.log, (std::vector<int>{0, 1}));
  EXPECT_EQ(table->waiting(Waiting::RequestHead), 3u);
  // Their places come back only when they have closed.
  EXPECT_EQ(table->open(), 7u);

  // Queued again (a kept-alive connection after its answer): to the back,
  // under a new serial.
  const auto serialBefore = w[2].waitSerial();
  slots[2].startWaiting(w[2], Waiting::RequestHead);
  EXPECT_NE(w[2].waitSerial(), serialBefore);
  slots.push_back(*table->admit("c"));
  EXPECT_EQ(ws.log, (std::vector<int>{0, 1, 3, 4}));
  slots.push_back(*table->admit("d"));
  EXPECT_EQ(ws.log, (std::vector<int>{0, 1, 3, 4, 2}));
  EXPECT_EQ(ws.wrongSerials(), 0u);

  // Nobody left to close: at the total the newcomer is refused as before,
  // and the one talking was never asked.
  slots.push_back(*table->admit("e"));
  EXPECT_FALSE(table->admit("f"));
  EXPECT_EQ(w[5].asked, 0u);
}

TEST(ConnectionAdmission, SilentWebSocketsGoOnlyOnceOldEnoughAndAfterEveryHeadWaiter) {
  struct Case {
    const char* name;
    std::chrono::milliseconds age;
    std::vector<int> closed;  // in order, after two newcomers past the mark
  };
  const Case cases[] = {
      {"old enough: after the head waiter, oldest first", 0ms, {2, 0, 1}},
      {"too young: only the head waiter", 1h, {2}},
  };
  for (const auto& c : cases) {
    auto table = std::make_shared<ConnectionTable>(
        ConnectionTable::Caps{.total = 10, .pressure = 4, .silentWebSocketAge = c.age});
    Waiters ws;
    auto& w = ws.w;
    std::vector<ConnectionSlot> slots;
    for (int i = 0; i < 4; ++i) slots.push_back(*table->admit("a"));
    slots[0].startWaiting(w[0], Waiting::FirstMessage);
    slots[1].startWaiting(w[1], Waiting::FirstMessage);
    slots[2].startWaiting(w[2], Waiting::RequestHead);
    // Spoke: never closed, however old.
    slots[3].startWaiting(w[3], Waiting::FirstMessage);
    slots[3].stopWaiting(w[3]);
    slots.push_back(*table->admit("b"));
    slots.push_back(*table->admit("c"));
    EXPECT_EQ(ws.log, c.closed) << c.name;
    EXPECT_EQ(ws.wrongSerials(), 0u) << c.name;
    for (int i = 0; i < 4; ++i) slots[i].stopWaiting(w[i]);
  }
}

TEST(AcceptErrors, LoggedAtMostOnceASecondWithHowManyThereWere) {
  LogThrottle throttle(1s);
  auto t0 = LogThrottle::Clock::time_point() + 1h;
  EXPECT_EQ(throttle.note(t0), 1u);
  EXPECT_EQ(throttle.note(t0 + 10ms), std::nullopt);
  EXPECT_EQ(throttle.note(t0 + 999ms), std::nullopt);
  // The count covers the notes kept quiet as well: those at 10 ms and 999 ms and this one make 3.
  // The interval is inclusive, as exactly one second is enough.
  EXPECT_EQ(throttle.note(t0 + 1s), 3u);
  EXPECT_EQ(throttle.note(t0 + 1500ms), std::nullopt);
  EXPECT_EQ(throttle.note(t0 + 10s), 2u);
}

TEST(AcceptErrors, OnlyAShortageOfDescriptorsOrMemoryPausesTheLoop) {
  using boost::system::error_code;
  using boost::system::system_category;
  struct Case {
    error_code ec;
    bool pause;
  };
  // A shortage would fail again at once and make the loop spin, while an aborted connection
  // concerns only itself. Asio's no_descriptors is tested beside the raw codes because both must
  // be recognised.
  const Case cases[] = {
      {error_code(EMFILE, system_category()), true},  {error_code(ENFILE, system_category()), true},
      {error_code(ENOBUFS, system_category()), true}, {error_code(ENOMEM, system_category()), true},
      {boost::asio::error::no_descriptors, true},     {boost::asio::error::connection_aborted, false},
      {error_code(EPERM, system_category()), false},  {error_code(EPROTO, system_category()), false},
  };
  for (const auto& c : cases) EXPECT_EQ(acceptNeedsPause(c.ec), c.pause) << c.ec.message();
}

}  // namespace
}  // namespace quorlane::http
