/*
 * Checks how a comma-separated list of URLs is split and how the members of a room are spread over
 * server instances.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/url_list.hpp"

namespace quorlane::load {
namespace {

using Urls = std::vector<std::string>;

TEST(UrlListTest, SplitsOneUrlPerInstanceAndRefusesEmptyEntries) {
  struct Case {
    const char* text;
    std::optional<Urls> urls;
  };
  // Blanks around an entry are trimmed, but one empty or blank entry refuses the whole list
  // instead of being skipped.
  const Case cases[] = {
      {"ws://127.0.0.1:8080/ws", Urls{"ws://127.0.0.1:8080/ws"}},
      {"ws://a:1/ws,ws://b:2/ws", Urls{"ws://a:1/ws", "ws://b:2/ws"}},
      {" ws://a:1/ws , ws://b:2/ws ,ws://c/", Urls{"ws://a:1/ws", "ws://b:2/ws", "ws://c/"}},
      {"", std::nullopt},
      {" ", std::nullopt},
      {",", std::nullopt},
      {"ws://a/ws,", std::nullopt},
      {",ws://a/ws", std::nullopt},
      {"ws://a/ws,,ws://b/ws", std::nullopt},
      {"ws://a/ws, ,ws://b/ws", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(splitUrlList(c.text), c.urls) << '"' << c.text << '"';
}

TEST(UrlListTest, EveryRoomHasMembersOnTwoInstancesAndTheRoomsAlternate) {
  for (std::size_t members : {3, 6}) {
    for (std::size_t room = 0; room < 4; ++room) {
      std::set<std::size_t> used;
      for (std::size_t m = 0; m < members; ++m) used.insert(instanceFor(room, m, 2));
      // Equality with {0, 1} means both instances are used and no index lies outside the two.
      EXPECT_EQ(used, (std::set<std::size_t>{0, 1})) << "room " << room << " of " << members;
      // The first member's instance moves on with the room number: rooms 0 and 2 begin on instance
      // 0, rooms 1 and 3 on instance 1.
      EXPECT_EQ(instanceFor(room, 0, 2), room % 2);
      EXPECT_EQ(instanceFor(room, members - 1, 1), 0U);
    }
  }
}

}  // namespace
}  // namespace quorlane::load
