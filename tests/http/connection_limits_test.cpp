// The pieces behind the connection caps and the accept loop's error
// handling, where a socket adds nothing: how connections are grouped by
// address, how the caps come from the settings, and the log throttle.

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>

#include <cerrno>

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
  // Three connections in all, two for one address and one upgraded.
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
  // Moved on with its connection, the slot still counts; destroyed, it
  // frees its place and its band.
  ConnectionSlot moved = std::move(*a);
  // The slot left behind by the move owns nothing, so destroying it must not free the place a
  // second time; the count stays at 3.
  a.reset();
  EXPECT_EQ(table->open(), 3u);
  // Assigning an empty slot drops the held one, which lets b upgrade below and leaves room for
  // address a again.
  moved = ConnectionSlot();
  EXPECT_EQ(table->open(), 2u);
  EXPECT_TRUE(b->upgrade());
  EXPECT_TRUE(table->admit("a"));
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
