/*
 * Pins what snapshot() tells each viewer of a match: the viewer's own cards, the parts common to
 * the table, and an open choice only where an answer is awaited. The tests build fixed positions
 * with EngineBuilder and compare views with literal Json. viewLeak() then searches a view for
 * anything its viewer must not see, and one test feeds it doctored views to show that it reacts.
 * Views are built afresh from the engine at each call, so a change to the engine shows in the next
 * one.
 */
#include "game/snapshot.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "game/view_leak_check.hpp"
#include "support/engine_builder.hpp"

namespace quorlane::game {
namespace {

using testing::EngineBuilder;
using testing::viewLeak;
using util::Json;

// Ann (p0) holds a class monitor and the culprit, has used a library
// committee member and has Bea's honor student in front of her. Bea (p1, a
// bot, to move) holds three cards and has Cid's infected person in front of
// her. Cid (p2) has left play holding the accomplice, and is played by a bot
// now. Two cards lie in harmony.
std::unique_ptr<Engine> midMatch() {
  // Uids are handed out in the order of these calls, and the tests below spell them out. One more
  // card in Ann's hand would turn Bea's alien from c_003 into c_004 and shift the later ones too.
  return EngineBuilder(3)
      .hand(0, {kClassMonitor, kCulprit})                           // c_001 c_002
      .hand(1, {kAlien, kYoungLady, kGoHomeClub})                   // c_003 c_004 c_005
      .hand(2, {kAccomplice})                                       // c_006
      .skillZone(0, {kLibraryCommitteeMember})                      // c_007
      .skillZone(2, {kNewspaperClub})                               // c_008
      .challengeZone(0, {kHonorStudent}, 1)                         // c_009
      .challengeZone(1, {kInfectedPerson}, 2)                       // c_010
      .harmony({kStudentCouncilPresident, kHealthCommitteeMember})  // c_011 c_012
      .bot(1)
      .exited(2)
      .botControlled(2)
      .turn(1)
      .harmonyTarget(9)
      .round(2)
      .build();
}

// The comparison covers the whole object, so any additional key fails it, including an effect when
// none is open. Note that Cid stays is_bot false although a bot plays the seat, that a player who
// has left still counts a held card, and that placed_by carries a nickname, not a seat id.
TEST(SnapshotTest, ViewOfOnePlayerOnTheWire) {
  auto e = midMatch();
  Json expected = Json::parse(R"({
    "phase": "playing", "turn_phase": "select_card", "current_turn": "p1", "your_player_id": "p0",
    "harmony_target": 9, "round_num": 2, "turn_id": 1,
    "players": [
      {"player_id": "p0", "nickname": "Ann", "is_bot": false, "is_exited": false,
       "hand_card_count": 2, "challenge_zone_count": 1,
       "skill_zone": [{"uid": "c_007", "type_id": "library_committee_member", "name": "图书委员", "mp": 1}]},
      {"player_id": "p1", "nickname": "Bea", "is_bot": true, "is_exited": false,
       "hand_card_count": 3, "challenge_zone_count": 1, "skill_zone": null},
      {"player_id": "p2", "nickname": "Cid", "is_bot": false, "is_exited": true,
       "hand_card_count": 1, "challenge_zone_count": 0,
       "skill_zone": [{"uid": "c_008", "type_id": "newspaper_club", "name": "新闻部", "mp": 1}]}
    ],
    "hand_cards": [
      {"uid": "c_001", "type_id": "class_monitor", "name": "班长", "mp": 2},
      {"uid": "c_002", "type_id": "culprit", "name": "犯人", "mp": 0}
    ],
    "my_challenge_zone": [{"uid": "c_009", "placed_by": "Bea"}],
    "harmony_zone": [{"uid": "c_011", "face_up": false, "order": 1}, {"uid": "c_012", "face_up": false, "order": 2}]
  })");
  EXPECT_EQ(snapshot(*e, "p0"), expected);
}

TEST(SnapshotTest, TwoViewersShareThePublicPartsOnly) {
  auto e = midMatch();
  Json ann = snapshot(*e, "p0");
  Json bea = snapshot(*e, "p1");
  // These keys must be equal for both viewers. The viewer's id, hand and challenge zone are left
  // out because they depend on who is looking.
  for (const char* shared : {"phase", "turn_phase", "current_turn", "harmony_target", "round_num", "turn_id",
                             "players", "harmony_zone"}) {
    EXPECT_EQ(ann[shared], bea[shared]) << shared;
  }
  EXPECT_EQ(bea["your_player_id"], "p1");
  EXPECT_EQ(bea["hand_cards"].size(), 3u);
  EXPECT_EQ(bea["hand_cards"][0]["type_id"], "alien");
  EXPECT_EQ(bea["my_challenge_zone"], Json::parse(R"([{"uid": "c_010", "placed_by": "Cid"}])"));
  EXPECT_EQ(viewLeak(*e, "p0", ann), "");
  EXPECT_EQ(viewLeak(*e, "p1", bea), "");
  // Cid has left play but still holds a card; seeing that card's face in the own view is no leak.
  EXPECT_EQ(viewLeak(*e, "p2", snapshot(*e, "p2")), "");
}

TEST(SnapshotTest, LeakCheckCatchesAFaceShownToTheWrongViewer) {
  // The check the property test relies on must fail on a real leak.
  auto e = midMatch();
  Json bea = snapshot(*e, "p1");
  // Each doctored view starts from a fresh copy of Bea's, which passes the check in the test
  // above, so the one change made is what gets reported.
  Json leaked = bea;
  leaked["players"][0]["hand"] = Json::array({Json{{"uid", "c_001"}, {"type_id", "class_monitor"}}});
  EXPECT_NE(viewLeak(*e, "p1", leaked), "");
  leaked = bea;
  // Harmony uids are not among the faces a viewer may see, so a uid beside a type_id is enough to
  // be caught by the walk through the view.
  leaked["harmony_zone"][0]["type_id"] = "student_council_president";
  EXPECT_NE(viewLeak(*e, "p1", leaked), "");
  leaked = bea;
  // Without a type_id the walk finds nothing here. It is the exact key check on challenge entries
  // that fails, with three keys instead of two.
  leaked["my_challenge_zone"][0]["name"] = "感染者";
  EXPECT_NE(viewLeak(*e, "p1", leaked), "");
}

TEST(SnapshotTest, ChoiceReachesOnlyTheAwaitedPlayer) {
  EffectState ask;
  ask.cardTypeID = std::string(kDisciplineCommitteeMember);
  ask.casterID = "p1";
  ask.waitingFor = "p1";
  ask.choiceType = std::string(kViewCards);
  // The choice names a card in Ann's hand, which p1 may see only through this choice; viewLeak()
  // skips choice_data for that reason.
  ask.choiceData = Json{{"cards", Json::array({Json{{"uid", "c_001"}, {"type_id", "class_monitor"}}})},
                        {"message", "Ann 的手牌"}};
  auto e = EngineBuilder(3).hand(0, {kClassMonitor}).hand(1, {kYoungLady}).turn(1).effect(ask).build();

  Json asked = snapshot(*e, "p1")["effect"];
  EXPECT_EQ(asked, (Json{{"active", true},
                         {"card_type", "discipline_committee_member"},
                         {"caster_id", "p1"},
                         {"needs_response", true},
                         {"choice_type", "view_cards"},
                         {"choice_data", ask.choiceData}}));
  // The stranger has no seat and gets the same waiting notice as the others. Comparing the whole
  // object also proves that the choice type and data are absent.
  for (const char* other : {"p0", "p2", "stranger"}) {
    Json waiting = snapshot(*e, other)["effect"];
    EXPECT_EQ(waiting, (Json{{"active", true},
                             {"card_type", "discipline_committee_member"},
                             {"caster_id", "p1"},
                             {"needs_response", false},
                             {"waiting_message", "等待效果结算中..."}}))
        << other;
  }
  // Once the effect is gone the key disappears from the view; it is not sent as null.
  e->effect.reset();
  EXPECT_FALSE(snapshot(*e, "p1").contains("effect"));
}

TEST(SnapshotTest, EveryoneStillToAnswerTheNewspaperIsAsked) {
  // waitingFor stays unset, because this choice goes to several players at once. Who is still
  // asked follows from the seats and from pendingResponses.
  EffectState all;
  all.cardTypeID = std::string(kNewspaperClub);
  all.casterID = "p0";
  all.choiceType = std::string(kAllSelectCard);
  all.choiceData = Json{{"message", "选择一张手牌传给左手边的玩家"}};
  // Maps the seat that has answered to the uid of its chosen card; being listed here is what stops
  // p0 from being asked again.
  all.pendingResponses = Json{{"p0", "c_001"}};
  // p0 answered, p1 has not, p2 left play, p3 holds nothing.
  auto e = EngineBuilder(4)
               .hand(0, {kYoungLady, kAlien})
               .hand(1, {kClassMonitor})
               .hand(2, {kCulprit})
               .exited(2)
               .effect(all)
               .build();
  struct Viewer {
    const char* id;
    bool asked;
  };
  for (auto [id, asked] : {Viewer{"p0", false}, Viewer{"p1", true}, Viewer{"p2", false}, Viewer{"p3", false},
                           Viewer{"stranger", false}}) {
    Json view = snapshot(*e, id);
    EXPECT_EQ(view["effect"]["needs_response"], asked) << id;
    // A view holds either the question or the waiting message, never both and never neither.
    EXPECT_EQ(view["effect"].contains("waiting_message"), !asked) << id;
    EXPECT_EQ(viewLeak(*e, id, view), "") << id;
  }
  Json stranger = snapshot(*e, "stranger");
  // A viewer without a seat still gets these keys, with null in them, and a seated player with an
  // empty hand gets null as well. viewLeak() reads my_challenge_zone with at(), so leaving the key
  // out would throw.
  EXPECT_TRUE(stranger["hand_cards"].is_null());
  EXPECT_TRUE(stranger["my_challenge_zone"].is_null());
  EXPECT_TRUE(snapshot(*e, "p3")["hand_cards"].is_null());
}

}  // namespace
}  // namespace quorlane::game
