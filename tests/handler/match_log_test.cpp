#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "game/card.hpp"
#include "handler/match.hpp"
#include "support/scripted_player.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"

namespace quorlane::testing {
namespace {

using util::Json;

std::unique_ptr<WsClient> openClient(TestServer& s) { return std::make_unique<WsClient>(s.host(), s.port()); }

handler::Timings patientTimings() {
  handler::Timings t = fastTimings();
  t.turnTimeout = std::chrono::milliseconds(60000);  // nobody is moved for
  return t;
}

// The deal starts the first turn: every human hears whose it is right after
// the first views, before anybody has moved.
TEST(MatchLog, FirstTurnIsAnnouncedWithTheDeal) {
  TestServer server(patientTimings());
  std::vector<std::unique_ptr<WsClient>> humans;
  for (int i = 0; i < 3; ++i) humans.push_back(openClient(server));
  humans[0]->send("create_room", {{"nickname", "A"}, {"max_players", 3}});
  std::string roomID = humans[0]->readUntil("room_created")["payload"]["room_id"];
  for (int i = 1; i < 3; ++i) {
    humans[i]->send("join_room",
                    {{"room_id", roomID}, {"nickname", std::string(1, static_cast<char>('A' + i))}});
    humans[i]->readUntil("room_joined");
  }
  for (auto& h : humans) h->readUntil("room_state");
  humans[0]->send("start_game");
  for (auto& h : humans) {
    h->readUntil("game_start");
    auto view = h->readJson();
    ASSERT_EQ(view["type"], "state_snapshot");
    std::string firstNick;
    for (const auto& p : view["payload"]["players"]) {
      if (p["player_id"] == view["payload"]["current_turn"]) firstNick = p["nickname"];
    }
    ASSERT_FALSE(firstNick.empty());
    auto line = h->readJson();
    EXPECT_EQ(line["type"], "game_log") << line.dump();
    EXPECT_EQ(line["payload"]["text"], "轮到 " + firstNick + " 的回合 (第1轮)");
  }
}

// Lays out the match of TEST3 so that its one human, `humanID`, is the last
// player in play, holding a library committee member and one more card:
// using the member opens a prompt, and the answer ends the turn with one
// card left, so the human leaves play and the match is over. Returns the
// member's UID. Call with the match's mutex held.
std::string lastTurnWithALibraryMember(game::Engine& e, const std::string& humanID) {
  game::CardList all;
  for (const auto& c : e.cards) all.push_back(c.get());
  e.harmonyZone.clear();
  e.effect.reset();
  e.selectedCard = nullptr;
  e.selectedBy.clear();
  game::Card* member = nullptr;
  for (auto* c : all) {
    if (member == nullptr && c->typeID == game::kLibraryCommitteeMember) member = c;
  }
  std::size_t next = 0;
  auto take = [&]() {
    while (all[next] == member) ++next;
    return all[next++];
  };
  for (std::size_t seat = 0; seat < e.players.size(); ++seat) {
    auto& p = e.players[seat];
    p.hand.clear();
    p.skillZone.clear();
    p.challengeZone.clear();
    if (p.id == humanID) {
      p.hand = {member, take()};
      e.currentTurn = static_cast<std::int64_t>(seat);
    } else {
      p.hand = {take()};
      p.isExited = true;
    }
  }
  while (next < all.size()) {
    if (all[next] != member) e.harmonyZone.push_back(all[next]);
    ++next;
  }
  e.turnPhase = game::TurnPhase::SelectCard;
  return member->uid;
}

// A match that ends through a prompt's answer: the lines of that last turn,
// down to the human leaving play, reach the human before the settlement.
TEST(MatchLog, LastLinesComeBeforeTheSettlementWhenAnAnswerEndsTheMatch) {
  TestServer server(patientTimings());
  auto h = openClient(server);
  h->send("join_room", {{"room_id", "TEST3"}, {"nickname", "Hana"}});
  h->readUntil("room_state");
  h->send("start_game");
  std::string me = h->readUntil("game_start")["payload"]["your_player_id"];
  auto m = server.hub().findMatch("TEST3");
  ASSERT_NE(m, nullptr);
  std::string memberUID;
  {
    std::lock_guard lock(m->mu);
    memberUID = lastTurnWithALibraryMember(*m->engine, me);
  }
  h->send("select_card", {{"card_uid", memberUID}});
  h->send("confirm_action", {{"action", "skill"}});
  Json prompt;
  for (int i = 0; i < 20 && prompt.is_null(); ++i) {
    auto view = h->readUntil("state_snapshot");
    ASSERT_TRUE(view.is_object());
    if (view["payload"].contains("effect")) prompt = view;
  }
  ASSERT_EQ(prompt["payload"]["effect"]["choice_type"], "view_cards");
  ASSERT_TRUE(answerMyPrompt(*h, prompt, server, "TEST3"));

  std::vector<std::string> lines;
  for (;;) {
    auto msg = h->readJson();
    ASSERT_TRUE(msg.is_object()) << "no settlement";
    if (msg["type"] == "settlement_result") break;
    if (msg["type"] == "game_log") lines.push_back(msg["payload"]["text"]);
  }
  EXPECT_THAT(lines, ::testing::Contains("Hana 暂时退出了游戏"));
  EXPECT_EQ(h->readJson()["type"], "game_end");
}

}  // namespace
}  // namespace quorlane::testing
