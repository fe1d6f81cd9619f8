/*
 * Drives a MatchPlayer with scripted server messages and checks what it wants to send, what it
 * counts as an error and which latencies it records. handle() takes one message with its instant
 * and returns the messages to send. Each set of moves or answers ends with a heartbeat, and until
 * the ack for it arrives the player holds back its next turn, even when a view already shows it.
 * Most tests therefore begin from Started, where that debt is settled and a view of the player's
 * own turn is answered at once.
 */
#include <gtest/gtest.h>

#include "core/match_player.hpp"
#include "load/test_time.hpp"

namespace quorlane::load {
namespace {

using util::Json;

// A null payload is left out entirely, so msg("heartbeat_ack") is a message with a type and
// nothing else.
Json msg(const std::string& type, Json payload = nullptr) {
  Json m{{"type", type}};
  if (!payload.is_null()) m["payload"] = std::move(payload);
  return m;
}

Json card(const std::string& uid, const std::string& type) {
  return {{"uid", uid}, {"type_id", type}, {"name", type}, {"mp", 1}};
}

// A view for "me" in a match of three.
Json view(const std::string& current, const std::string& turnPhase, int turnId, Json hand) {
  Json players = Json::array();
  for (const char* id : {"me", "b1", "b2"}) {
    players.push_back(
        {{"player_id", id}, {"nickname", id}, {"is_bot", std::string(id) != "me"}, {"is_exited", false}});
  }
  // The view is always addressed to "me", so game_start has to hand out the same id first; a view
  // for another id counts as a bad payload.
  return {{"phase", "playing"},     {"turn_phase", turnPhase}, {"current_turn", current},
          {"your_player_id", "me"}, {"turn_id", turnId},       {"round_num", 1},
          {"players", players},     {"hand_cards", hand},      {"harmony_zone", nullptr}};
}

// Reduces messages to their types, so that a test can compare what is sent and in which order
// without the payloads.
std::vector<std::string> types(const std::vector<Json>& sent) {
  std::vector<std::string> t;
  for (const auto& m : sent) t.push_back(util::str(m, "type"));
  return t;
}

// Started, "game_start" received and the start's heartbeat answered.
struct Started {
  MatchPlayer player{7, "Ann"};
  Results results;
  // Runs the opening in the order the player needs: start, game_start, then the ack that settles
  // the start's heartbeat. The check is an EXPECT because the ASSERT macros return from the
  // function and cannot be used in a constructor.
  Started() {
    EXPECT_EQ(types(player.startMatch()), (std::vector<std::string>{"start_game", "heartbeat"}));
    player.handle(msg("game_start", {{"your_player_id", "me"}, {"harmony_target", 9}, {"player_count", 3}}),
                  at(0), results);
    player.handle(msg("heartbeat_ack"), at(1), results);
  }
};

TEST(MatchPlayerTest, PlaysItsTurnOnlyOnceTheServerHasFinishedWithItsLastMessages) {
  MatchPlayer player(1, "Ann");
  Results results;
  // Leaves a heartbeat owed, and its ack is held back until after the first view to show that the
  // turn waits for it.
  player.startMatch();
  player.handle(msg("game_start", {{"your_player_id", "me"}}), at(0), results);
  // The bots are still on this client's turn of the server: no move yet.
  auto hand = Json::array({card("c_012", "culprit"), card("c_003", "class_monitor")});
  EXPECT_TRUE(
      player.handle(msg("state_snapshot", view("me", "select_card", 1, hand)), at(5), results).empty());
  // The ack carries no game state; the moves come from the view that was held since instant 5.
  auto sent = player.handle(msg("heartbeat_ack"), at(9), results);
  ASSERT_EQ(types(sent), (std::vector<std::string>{"select_card", "confirm_action", "heartbeat"}));
  EXPECT_EQ(sent[0]["payload"]["card_uid"], "c_003");  // never the culprit
  // The same situation shown again is not played twice.
  EXPECT_TRUE(
      player.handle(msg("state_snapshot", view("me", "select_card", 1, hand)), at(10), results).empty());
  // This ack settles the heartbeat sent with the moves. It must not release the same turn a second
  // time, although the last view still shows it.
  EXPECT_TRUE(player.handle(msg("heartbeat_ack"), at(11), results).empty());
  EXPECT_EQ(results.errorCount(), 0u);
}

TEST(MatchPlayerTest, APlayerThatDidNotStartTheMatchPlaysAsSoonAsItsTurnIsShown) {
  // Another player (the host) started: nothing of this player's is owed, and
  // its first turn is played at once.
  MatchPlayer player(3, "Bob");
  Results results;
  // Puts the player in a match without sending anything, so no heartbeat is owed and no ack is
  // needed before the first turn.
  player.expectStart();
  EXPECT_TRUE(player.inMatch());
  player.handle(msg("game_start", {{"your_player_id", "me"}}), at(0), results);
  auto hand = Json::array({card("c_004", "alien")});
  auto sent = player.handle(msg("state_snapshot", view("me", "select_card", 1, hand)), at(5), results);
  EXPECT_EQ(types(sent), (std::vector<std::string>{"select_card", "confirm_action", "heartbeat"}));
  EXPECT_EQ(results.errorCount(), 0u);
}

TEST(MatchPlayerTest, MoveLatencyEndsAtTheFirstViewOfAChangedSituation) {
  Started s;
  auto hand = Json::array({card("c_001", "alien"), card("c_002", "young_lady")});
  s.player.handle(msg("state_snapshot", view("me", "select_card", 4, hand)), at(100),
                  s.results);  // sends 2 moves
  // A stale copy of the same situation is not an answer to the moves.
  s.player.handle(msg("state_snapshot", view("me", "select_card", 4, hand)), at(150), s.results);
  s.player.handle(msg("state_snapshot", view("me", "select_action", 4, hand)), at(300), s.results);
  s.player.handle(msg("state_snapshot", view("b1", "select_card", 5, hand)), at(700), s.results);
  // A bot's move afterwards is nobody's answer.
  s.player.handle(msg("state_snapshot", view("b2", "select_card", 6, hand)), at(900), s.results);
  // Both moves left at 100, and each changed view answers one of them: 300 - 100 gives 200
  // microseconds and 700 - 100 gives 600. The heartbeat sent with them is never acked here, so the
  // select_action view brings no new move, and the view at 900 finds nothing left to time.
  const auto& h = s.results.latencies[MatchPlayer::kMoveLatency];
  EXPECT_EQ(h.count(), 2u);
  EXPECT_EQ(h.min(), 200'000u);
  EXPECT_EQ(h.max(), 600'000u);
}

TEST(MatchPlayerTest, MovesThatWereNeverSentOweNothing) {
  // The caller left the room instead of sending the moves: the heartbeat
  // among them will never be answered, and must not hold up the next match.
  Started s;
  auto hand = Json::array({card("c_001", "alien"), card("c_002", "young_lady")});
  auto out = s.player.handle(msg("state_snapshot", view("me", "select_card", 2, hand)), at(10), s.results);
  ASSERT_EQ(types(out), (std::vector<std::string>{"select_card", "confirm_action", "heartbeat"}));
  // Takes back the two moves and their heartbeat. It needs the same list that handle() returned,
  // since that list holds what was never sent.
  s.player.unsent(out);
  s.player.abandon();

  s.player.startMatch();
  s.player.handle(msg("game_start", {{"your_player_id", "me"}}), at(20), s.results);
  // One ack must be enough to free the new match. If the withdrawn heartbeat were still owed, this
  // ack would go to it and the view at 30 would be held back.
  s.player.handle(msg("heartbeat_ack"), at(21), s.results);
  out = s.player.handle(msg("state_snapshot", view("me", "select_card", 1, hand)), at(30), s.results);
  EXPECT_EQ(types(out), (std::vector<std::string>{"select_card", "confirm_action", "heartbeat"}));
  EXPECT_EQ(s.results.errorCount(), 0u);
  // The withdrawn moves leave no sample although changed views followed, and the moves of the new
  // match have no answer yet.
  EXPECT_EQ(s.results.latencies[MatchPlayer::kMoveLatency].count(), 0u);
}

TEST(MatchPlayerTest, AnswersEachKindOfPromptFromWhatItOffers) {
  struct Case {
    const char* choice;
    Json data;
    Json expected;
  };
  // Each prompt offers at most one choice, so the expected answer is the only possible one.
  // Prompts without cards of their own are answered from the hand, where c_001 is the culprit and
  // c_002 is left to pick. With no targets at all an empty object is still sent, so the prompt
  // does not go unanswered.
  const Case cases[] = {
      {"view_cards", {{"message", "m"}}, {{"ok", true}}},
      {"select_player", {{"targets", {{{"player_id", "b2"}, {"nickname", "b2"}}}}}, {{"player_id", "b2"}}},
      {"select_skill_card", {{"cards", {{{"uid", "c_007"}, {"owner_id", "b1"}}}}}, {{"card_uid", "c_007"}}},
      {"select_harmony_card", {{"cards", {{{"uid", "c_020"}, {"index", 0}}}}}, {{"card_uid", "c_020"}}},
      {"select_challenge_card",
       {{"cards", {{{"uid", "c_009"}, {"owner_id", "b2"}}}}},
       {{"card_uid", "c_009"}, {"owner_id", "b2"}}},
      {"select_option", {{"options", {{{"value", "short"}, {"label", "x"}}}}}, {{"value", "short"}}},
      {"select_card_from_hand", {{"cards", Json::array()}}, {{"card_uid", "c_002"}}},  // from its own hand
      {"all_select_card", {{"message", "m"}}, {{"card_uid", "c_002"}}},
      {"select_player", {{"targets", nullptr}}, Json::object()},  // nothing offered
  };
  for (const auto& c : cases) {
    Started s;
    // The turn belongs to b1, so the answer is given because the effect asks for it and not
    // because it is this player's turn.
    auto v =
        view("b1", "effect_resolving", 3, Json::array({card("c_001", "culprit"), card("c_002", "alien")}));
    v["effect"] = {{"active", true},         {"card_type", "x"},        {"caster_id", "b1"},
                   {"needs_response", true}, {"choice_type", c.choice}, {"choice_data", c.data}};
    auto sent = s.player.handle(msg("state_snapshot", v), at(10), s.results);
    ASSERT_EQ(types(sent), (std::vector<std::string>{"effect_response", "heartbeat"})) << c.choice;
    EXPECT_EQ(sent[0]["payload"], c.expected) << c.choice;
    EXPECT_EQ(s.results.errorCount(), 0u) << c.choice;
  }
}

TEST(MatchPlayerTest, WaitsWhileOthersAnswerOrPlay) {
  // No heartbeat is owed after Started, so an empty answer below comes from the view itself and
  // not from a pending ack.
  Started s;
  auto hand = Json::array({card("c_001", "alien")});
  // It is this player's own turn and its own effect, but needs_response is false, so there is
  // nothing to answer.
  auto waiting = view("me", "effect_resolving", 2, hand);
  waiting["effect"] = {{"active", true},
                       {"card_type", "newspaper_club"},
                       {"caster_id", "me"},
                       {"needs_response", false},
                       {"waiting_message", "等待效果结算中..."}};
  EXPECT_TRUE(s.player.handle(msg("state_snapshot", waiting), at(5), s.results).empty());
  EXPECT_TRUE(
      s.player.handle(msg("state_snapshot", view("b1", "select_card", 3, hand)), at(6), s.results).empty());
  EXPECT_EQ(s.results.errorCount(), 0u);
}

TEST(MatchPlayerTest, WrongSequencesAreCountedAsErrors) {
  struct Case {
    const char* name;
    std::vector<Json> messages;  // after a started match
    std::string error;
  };
  // Each case starts right after the opening, with no heartbeat owed and no move made, so even a
  // single ack is one too many. The last case first ends the match properly, which is no error, so
  // its one error comes from the view that follows. The time-out line carries the name that
  // Started gives its player.
  const Case cases[] = {
      {"game_end without settlement",
       {msg("game_end", {{"end_type", "normal"}, {"message", "x"}})},
       err::kOutOfOrder},
      {"refused move", {msg("error", {{"message", "not your turn"}})}, err::kServerError},
      {"someone else's view", {msg("state_snapshot", {{"your_player_id", "b1"}})}, err::kBadPayload},
      {"turn played by the time-out",
       {msg("game_log", {{"text", "Ann 超时，自动出牌"}})},
       err::kTurnTimedOut},
      {"settlement without victory", {msg("settlement_result", {{"results", nullptr}})}, err::kBadPayload},
      {"ack nobody asked for", {msg("heartbeat_ack")}, err::kUnexpectedReply},
      {"view after the end",
       {msg("settlement_result", {{"victory", {{"end_type", "all_dead"}}}}),
        msg("game_end", {{"end_type", "all_dead"}, {"message", "x"}}),
        msg("state_snapshot", view("me", "", 9, nullptr))},
       err::kOutOfOrder},
  };
  for (const auto& c : cases) {
    Started s;
    for (const auto& m : c.messages) s.player.handle(m, at(20), s.results);
    // A total of one together with the expected key means that this error is the only one; a
    // second error of any kind fails the case.
    EXPECT_EQ(s.results.errorCount(), 1u) << c.name;
    EXPECT_EQ(s.results.errors.count(c.error), 1u) << c.name;
  }
}

TEST(MatchPlayerTest, AMatchEndsWithSettlementThenGameEnd) {
  Started s;
  s.player.handle(msg("game_log", {{"text", "b1 将一张牌放入了调和区"}}), at(5), s.results);
  s.player.handle(msg("settlement_result", {{"victory", {{"end_type", "normal"}, {"winners", nullptr}}}}),
                  at(6), s.results);
  // The settlement alone does not end the match. Only game_end after it does, and that is also
  // when the match is counted as ended.
  EXPECT_TRUE(s.player.inMatch());
  s.player.handle(msg("game_end", {{"end_type", "normal"}, {"message", "获胜者: "}}), at(7), s.results);
  EXPECT_FALSE(s.player.inMatch());
  EXPECT_EQ(s.player.matchesEnded(), 1u);
  EXPECT_EQ(s.results.errorCount(), 0u);
}

}  // namespace
}  // namespace quorlane::load
