// The card table. A new card type is its id in card_table.hpp, one row here,
// its effect functions in an effects_*.cpp file (declared with the others in
// Engine) and its tests: no chain of card types anywhere else decides how an
// effect opens, how it is answered, or who wins.
//
// The rows are data plus member-function pointers rather than a class per
// card: an effect is a few steps over the engine's own state (hands and
// zones, the match's generator, openEffect/askNext/finishEffect), so it is
// written as an Engine member like the rest of the engine, and a pointer to
// it is all a row needs. The engine looks the row up once (triggerEffect,
// handleEffectResponse) and calls through it. Engine befriends this function
// instead of making the effect functions public, so the table is the one
// place outside the engine that can name them.
//
// The rows' order is part of every seeded match: a deck numbers its cards in
// this order before the shuffle, so moving a row changes them all.

#include "game/card_table.hpp"

#include <algorithm>

#include "game/engine.hpp"

namespace quorlane::game {

const std::vector<CardDef>& allCardDefs() {
  static const std::vector<CardDef> kDefs = {
      {.typeID = std::string(kStudentCouncilPresident),
       .name = "学生会长",
       .skill = "没有效果。开局时持有它的人第一个行动。",
       .mp = 3,
       .priority = 4,
       .count = 1},
      {.typeID = std::string(kClassMonitor),
       .name = "班长",
       .skill = "选择两名玩家（可以是自己），两人各选一张手牌交给对方，互不知道对方给的是什么。",
       .mp = 2,
       .priority = 4,
       .count = 2,
       .open = &Engine::effectClassMonitor,
       .answer = &Engine::respondClassMonitor,
       .tempPlayerKeys = {"player_a_id", "player_b_id"}},
      {.typeID = std::string(kHonorStudent),
       .name = "优等生",
       .skill = "持有「犯人」的人必须吐舌头（长或短），持有「外星人」的人可以装作犯人吐舌头，也可以不吐；你会"
                "看到谁吐了什么舌头。",
       .mp = 2,
       .priority = 4,
       .count = 3,
       .removedAt = {{3, 1}},
       .open = &Engine::effectHonorStudent,
       .answer = &Engine::respondHonorStudent,
       .tempPlayerKeys = {"culprit_holder", "alien_holder"}},
      {.typeID = std::string(kDisciplineCommitteeMember),
       .name = "风纪委员",
       .skill = "查看一名玩家的全部手牌。",
       .mp = 1,
       .priority = 4,
       .count = 2,
       .removedAt = {{3, 1}},
       .open = &Engine::effectDiscipline,
       .answer = &Engine::respondDiscipline},
      // Its view is acknowledged by any answer.
      {.typeID = std::string(kLibraryCommitteeMember),
       .name = "图书委员",
       .skill = "查看调和区里所有背面朝上的牌。",
       .mp = 1,
       .priority = 4,
       .count = 3,
       .removedAt = {{3, 1}, {4, 1}, {6, 1}},
       .open = &Engine::effectLibrary},
      {.typeID = std::string(kHealthCommitteeMember),
       .name = "保健委员",
       .skill = "从任何人用过的特技牌中拿一张加入手牌（保健委员除外）。",
       .mp = 1,
       .priority = 4,
       .count = 2,
       .open = &Engine::effectHealth,
       .answer = &Engine::respondHealth},
      {.typeID = std::string(kYoungLady),
       .name = "大小姐",
       .skill = "从一名玩家手中随机抽一张牌，再选一张手牌背面朝上还给他（可以是刚抽到的那张）。",
       .mp = 1,
       .priority = 4,
       .count = 3,
       .removedAt = {{3, 1}},
       .open = &Engine::effectYoungLady,
       .answer = &Engine::respondYoungLady,
       .tempPlayerKeys = {"target_id"}},
      {.typeID = std::string(kNewspaperClub),
       .name = "新闻部",
       .skill = "所有还有手牌的人同时选一张手牌，传给左手边的玩家（座位顺序中的下一位）。",
       .mp = 1,
       .priority = 4,
       .count = 3,
       .removedAt = {{3, 1}},
       .open = &Engine::effectNewspaper,
       .answer = &Engine::respondNewspaper},
      {.typeID = std::string(kGoHomeClub),
       .name = "归宅部",
       .skill = "用一张手牌与调和区里的一张牌（看不到是什么）交换。",
       .mp = 0,
       .priority = 5,
       .count = 3,
       .removedAt = {{3, 1}},
       .winsWhen = WinsWhen::Always,
       .open = &Engine::effectGoHome,
       .answer = &Engine::respondGoHome},
      // Used as a skill it arms a choice that opens at its user's next turn
      // start (Engine::checkInfectedEffect); the answer is to that choice.
      {.typeID = std::string(kInfectedPerson),
       .name = "感染者",
       .skill = "在你的下个回合开始时，从调和区拿一张牌加入手牌（用完后手中还需至少两张牌才会生效）。",
       .mp = 0,
       .priority = 2,
       .count = 1,
       .winsWhen = WinsWhen::HarmonyFails,
       .open = &Engine::effectInfected,
       .answer = &Engine::respondInfected},
      {.typeID = std::string(kAccomplice),
       .name = "共犯",
       .skill = "把任意一名玩家面前的一张质疑牌转移到另一名玩家面前。",
       .mp = 0,
       .priority = 3,
       .count = 1,
       .removedAt = {{3, 1}},
       .winsWhen = WinsWhen::FreeWins,
       .open = &Engine::effectAccomplice,
       .answer = &Engine::respondAccomplice,
       .tempPlayerKeys = {"challenge_owner"}},
      {.typeID = std::string(kCulprit),
       .name = "犯人",
       .skill = "不能打出：只会留在手中，或被别人的特技换走、抽走。",
       .mp = 0,
       .priority = 3,
       .count = 1,
       .unusable = true,
       .winsWhen = WinsWhen::Free},
      {.typeID = std::string(kAlien),
       .name = "外星人",
       .skill = "没有效果。放在调和区会让总分减1，放在质疑区算0分。",
       .mp = -1,
       .priority = 1,
       .count = 1,
       .winsWhen = WinsWhen::Imprisoned},
  };
  return kDefs;
}

const CardDef* getCardDef(std::string_view typeID) {
  for (const auto& def : allCardDefs()) {
    if (def.typeID == typeID) return &def;
  }
  return nullptr;
}

bool isUnusable(std::string_view typeID) {
  // Asked for every card of a hand at every move, so the few unusable types
  // are gathered once.
  static const std::vector<std::string_view> kUnusable = [] {
    std::vector<std::string_view> ids;
    for (const auto& def : allCardDefs()) {
      if (def.unusable) ids.push_back(def.typeID);
    }
    return ids;
  }();
  return std::find(kUnusable.begin(), kUnusable.end(), typeID) != kUnusable.end();
}

}  // namespace quorlane::game
