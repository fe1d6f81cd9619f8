#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "game/engine.hpp"
#include "support/engine_builder.hpp"
#include "util/json.hpp"

namespace quorlane::game {
namespace {

using testing::EngineBuilder;
using testing::uids;
using testing::useSkill;
using util::Json;
using Uids = std::vector<std::string>;

// Every active player passes a card to the next active player in seat order,
// all at once; players out of play or without cards neither give nor receive.
TEST(Newspaper, PassesToTheNextActivePlayer) {
  struct Case {
    const char* name;
    std::function<void(EngineBuilder&)> arrange;
    std::vector<std::pair<std::string, Json>> answers;  // answered "card_uid", in arrival order
    std::vector<Uids> hands;                            // per seat afterwards
  };
  // p0 uses the card from {c_001 newspaper, c_002, c_003}.
  const Case cases[] = {
      {"four active",
       [](EngineBuilder& b) {
         b.hand(1, {kAlien, kAlien}).hand(2, {kAlien}).hand(3, {kAlien});
       },  // c_004..c_007
       {{"p3", "c_007"}, {"p1", "c_004"}, {"p0", "c_003"}, {"p2", "c_006"}},
       {{"c_002", "c_007"}, {"c_005", "c_003"}, {"c_004"}, {"c_006"}}},
      {"two active swap, an exited and an empty-handed seat left alone",
       [](EngineBuilder& b) { b.hand(2, {kAlien}).exited(2).hand(3, {kYoungLady}); },  // c_004, c_005
       {{"p0", "c_002"}, {"p3", "c_005"}},
       {{"c_003", "c_005"}, {}, {"c_004"}, {"c_002"}}},
      {"a later answer replaces an earlier one",
       [](EngineBuilder& b) { b.hand(1, {kAlien}); },  // c_004
       {{"p0", "c_002"}, {"p0", "c_003"}, {"p1", "c_004"}},
       {{"c_002", "c_004"}, {"c_003"}, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineBuilder b(4);
    b.hand(0, {kNewspaperClub, kAlien, kAlien});
    c.arrange(b);
    auto e = b.build();
    ASSERT_FALSE(useSkill(*e, kNewspaperClub));
    EXPECT_EQ(e->effect->choiceType, "all_select_card");
    EXPECT_EQ(e->effect->choiceData, Json({{"message", "选择一张手牌传给左手边的玩家"}}));
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      EXPECT_TRUE(e->isEffectResolving()) << "ended before answer " << i;
      const auto& [player, uid] = c.answers[i];
      ASSERT_FALSE(e->handleEffectResponse(player, {{"card_uid", uid}})) << player;
    }
    EXPECT_FALSE(e->isEffectResolving());
    for (std::size_t seat = 0; seat < c.hands.size(); ++seat) {
      EXPECT_EQ(uids(e->players[seat].hand), c.hands[seat]) << "seat " << seat;
    }
  }
}

// p0 uses the honor student; the holders of the culprit and the alien are
// asked in that order and the caster sees the result.
class HonorStudent : public ::testing::Test {
 protected:
  std::unique_ptr<Engine> use(std::function<void(EngineBuilder&)> arrange) {
    EngineBuilder b(4);
    b.hand(0, {kHonorStudent, kAlien, kAlien});
    arrange(b);
    auto e = b.build();
    EXPECT_FALSE(useSkill(*e, kHonorStudent));
    EXPECT_TRUE(e->isEffectResolving());  // always opens
    return e;
  }
  static Json culpritOptions() {
    return {{{"value", "long"}, {"label", "吐长舌头"}}, {{"value", "short"}, {"label", "吐短舌头"}}};
  }
};

TEST_F(HonorStudent, CulpritThenAlienThenResult) {
  auto e = use([](EngineBuilder& b) { b.hand(1, {kAlien, kYoungLady}).hand(2, {kCulprit, kAlien}); });
  // The alien in the caster's own hand does not count; p1 and p2 both hold
  // one and the later seat is the holder.
  EXPECT_EQ(e->effect->tempData, Json({{"culprit_holder", "p2"}, {"alien_holder", "p2"}}));
  EXPECT_EQ(e->effect->step, 0);
  EXPECT_EQ(e->effect->waitingFor, "p2");
  EXPECT_EQ(e->effect->choiceType, "select_option");
  EXPECT_EQ(e->effect->choiceData,
            Json({{"message", "有人使用了优等生！你是犯人，必须吐出舌头。"}, {"options", culpritOptions()}}));

  ASSERT_FALSE(e->handleEffectResponse("p2", {{"value", "short"}}));
  // Holding both cards, p2 is asked again as the alien.
  EXPECT_EQ(e->effect->step, 1);
  EXPECT_EQ(e->effect->waitingFor, "p2");
  Json alienOptions = culpritOptions();
  alienOptions.push_back({{"value", "none"}, {"label", "不吐舌头"}});
  EXPECT_EQ(e->effect->choiceData, Json({{"message", "有人使用了优等生！你是外星人，是否要装作犯人吐舌头？"},
                                         {"options", alienOptions}}));

  ASSERT_FALSE(e->handleEffectResponse("p2", {{"value", "long"}}));
  EXPECT_EQ(e->effect->step, 99);
  EXPECT_EQ(e->effect->waitingFor, "p0");
  EXPECT_EQ(e->effect->choiceType, "view_cards");
  EXPECT_EQ(
      e->effect->choiceData,
      Json({{"message", "优等生效果：2人吐了舌头\n  • Cid — 短舌头\n  • Cid — 长舌头\n"},
            {"tongues",
             {{{"nickname", "Cid"}, {"tongue", "short"}}, {{"nickname", "Cid"}, {"tongue", "long"}}}}}));

  ASSERT_FALSE(e->handleEffectResponse("p0", {{"ok", true}}));
  EXPECT_FALSE(e->isEffectResolving());
  EXPECT_EQ(e->currentTurn, 1);
  EXPECT_EQ(e->flushLogs().size(), 2u);  // the skill line and the next turn; no tongues
}

TEST_F(HonorStudent, SkipsHoldersThatCannotBeAsked) {
  struct Case {
    const char* name;
    std::function<void(EngineBuilder&)> arrange;
    std::int64_t step;
    std::string asked;
  };
  const Case cases[] = {
      {"nobody else holds either", [](EngineBuilder& b) { b.hand(1, {kYoungLady}); }, 99, "p0"},
      {"the caster holds the culprit", [](EngineBuilder& b) { b.hand(0, {kCulprit}); }, 99, "p0"},
      {"the culprit holder has left play",
       [](EngineBuilder& b) { b.hand(1, {kCulprit}).exited(1).hand(3, {kAlien}); }, 1, "p3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = use(c.arrange);
    EXPECT_EQ(e->effect->step, c.step);
    EXPECT_EQ(e->effect->waitingFor, c.asked);
    if (c.step == 99) {
      EXPECT_EQ(e->effect->choiceData, Json({{"message", "优等生效果：没有人吐舌头"}}));
    }
  }
}

// The result lists the culprit holder's tongue before the alien holder's,
// each as shown; the alien's "none" declines and leaves no entry.
TEST_F(HonorStudent, ResultListsTheTonguesShown) {
  struct Case {
    const char* name;
    Json culprit, alien;
    std::string message;
    Json tongues;
  };
  const Case cases[] = {
      {"both show",
       {{"value", "long"}},
       {{"value", "short"}},
       "优等生效果：2人吐了舌头\n  • Bea — 长舌头\n  • Dan — 短舌头\n",
       {{{"nickname", "Bea"}, {"tongue", "long"}}, {{"nickname", "Dan"}, {"tongue", "short"}}}},
      {"alien declines",
       {{"value", "short"}},
       {{"value", "none"}},
       "优等生效果：1人吐了舌头\n  • Bea — 短舌头\n",
       {{{"nickname", "Bea"}, {"tongue", "short"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = use([](EngineBuilder& b) { b.hand(1, {kCulprit}).hand(3, {kAlien}); });
    ASSERT_FALSE(e->handleEffectResponse("p1", c.culprit));
    ASSERT_EQ(e->effect->waitingFor, "p3");
    ASSERT_FALSE(e->handleEffectResponse("p3", c.alien));
    EXPECT_EQ(e->effect->step, 99);
    EXPECT_EQ(e->effect->choiceData, Json({{"message", c.message}, {"tongues", c.tongues}}));
  }
}

TEST_F(HonorStudent, AlienDeclinesWithNobodyElseAsked) {
  auto e = use([](EngineBuilder& b) { b.hand(3, {kAlien}); });
  ASSERT_EQ(e->effect->waitingFor, "p3");
  ASSERT_FALSE(e->handleEffectResponse("p3", {{"value", "none"}}));
  EXPECT_EQ(e->effect->choiceData, Json({{"message", "优等生效果：0人吐了舌头\n"}, {"tongues", nullptr}}));
}

}  // namespace
}  // namespace quorlane::game
