// Other instances' directory and presence values as read from Redis: what
// is not of the shape an instance writes is left out, and nothing throws.

#include <gtest/gtest.h>

#include <string>

#include "handler/cluster_values.hpp"

namespace quorlane::handler {
namespace {

using util::Json;

const std::string kRow =
    R"({"room_id":"AB12CD","state":"waiting","player_count":2,"real_players":1,"max_players":6})";

TEST(ClusterValues, ADirectoryValueOfTheWrongShapeIsDroppedWholeOrInPart) {
  struct Case {
    const char* what;
    std::string value;
    bool whole;  // the value is read at all
    std::size_t rooms, seats, dropped;
  };
  const Case cases[] = {
      {"as written", R"({"rooms":[)" + kRow + R"(],"seats":{"ann":["AB12CD","p1"]}})", true, 1, 1, 0},
      {"empty object", "{}", true, 0, 0, 0},
      {"not JSON", "{\"rooms\":[", false, 0, 0, 0},
      {"bytes", std::string("\xff\xfe\0\x01", 4), false, 0, 0, 0},
      {"bad UTF-8 in a string", "{\"rooms\":[],\"seats\":{\"a\":[\"\xc3\x28\",\"p\"]}}", false, 0, 0, 0},
      {"an array", "[1,2]", false, 0, 0, 0},
      {"a string", "\"rooms\"", false, 0, 0, 0},
      {"rooms not a list", R"({"rooms":{"AB12CD":1}})", false, 0, 0, 0},
      {"seats not an object", R"({"rooms":[],"seats":["ann"]})", false, 0, 0, 0},
      {"a row not an object", R"({"rooms":[5,"x",null,)" + kRow + "]}", true, 1, 0, 3},
      {"a row's id a number",
       R"({"rooms":[{"room_id":7,"state":"waiting","player_count":2,"real_players":1,"max_players":6}]})",
       true, 0, 0, 1},
      {"a row's id empty",
       R"({"rooms":[{"room_id":"","state":"waiting","player_count":2,"real_players":1,"max_players":6}]})",
       true, 0, 0, 1},
      {"a count negative or fractional",
       R"({"rooms":[{"room_id":"A","state":"waiting","player_count":-1,"real_players":1,"max_players":6},)"
       R"({"room_id":"B","state":"waiting","player_count":1,"real_players":1.5,"max_players":6}]})",
       true, 0, 0, 2},
      // The shape that made a login abort the instance.
      {"a seat of numbers", R"({"seats":{"ann":[1,2],"bob":["R1","p2"]}})", true, 0, 1, 1},
      {"a seat too short, too long, or not a list",
       R"({"seats":{"a":["R1"],"b":["R1","p","x"],"c":"R1","d":{"0":"R1"}}})", true, 0, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t dropped = 99;
    std::optional<RemoteDirectory> d;
    ASSERT_NO_THROW(d = readRemoteDirectory(c.value, dropped));
    ASSERT_EQ(d.has_value(), c.whole);
    if (!d) continue;
    EXPECT_EQ(d->rooms.size(), c.rooms);
    EXPECT_EQ(d->seats.size(), c.seats);
    EXPECT_EQ(dropped, c.dropped);
  }
}

TEST(ClusterValues, RowsComeOutWithExactlyTheFieldsAnInstanceWrites) {
  std::size_t dropped = 0;
  auto d = readRemoteDirectory(
      R"({"rooms":[{"room_id":"AB12CD","state":"waiting","player_count":2,"real_players":1,)"
      R"("max_players":6,"extra":{"deep":[1]}}],"seats":{"ann":["AB12CD","p1"]}})",
      dropped);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->rooms, Json::parse("[" + kRow + "]"));
  EXPECT_EQ(d->seats.at("ann").roomID, "AB12CD");
  EXPECT_EQ(d->seats.at("ann").playerID, "p1");
}

TEST(ClusterValues, APresenceValueOfTheWrongShapeIsDroppedWholeOrInPart) {
  const std::string row = R"({"id":"c1","username":"","nickname":"N","room_id":"","version":"1"})";
  struct Case {
    const char* what;
    std::string value;
    bool whole;
    std::size_t online, dropped;
    std::int64_t rooms;
  };
  const Case cases[] = {
      {"as written", R"({"online":[)" + row + R"(],"rooms":3})", true, 1, 0, 3},
      {"not JSON", "online", false, 0, 0, 0},
      {"online not a list", R"({"online":"c1","rooms":1})", false, 0, 0, 0},
      {"rooms not a count", R"({"online":[],"rooms":"3"})", false, 0, 0, 0},
      {"rooms negative", R"({"online":[],"rooms":-3})", false, 0, 0, 0},
      {"rooms past any count", R"({"online":[],"rooms":18446744073709551615})", false, 0, 0, 0},
      {"a row of the wrong shape",
       R"({"online":[)" + row +
           R"(,{"id":1},[],{"id":"c2","username":"u","nickname":"n","room_id":""}],"rooms":0})",
       true, 1, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t dropped = 99;
    std::optional<RemotePresence> p;
    ASSERT_NO_THROW(p = readRemotePresence(c.value, dropped));
    ASSERT_EQ(p.has_value(), c.whole);
    if (!p) continue;
    EXPECT_EQ(p->online.size(), c.online);
    EXPECT_EQ(p->rooms, c.rooms);
    EXPECT_EQ(dropped, c.dropped);
  }
}

}  // namespace
}  // namespace quorlane::handler
