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
       .mp = 3,
       .priority = 4,
       .count = 1},
      {.typeID = std::string(kClassMonitor),
       .name = "班长",
       .mp = 2,
       .priority = 4,
       .count = 2,
       .open = &Engine::effectClassMonitor,
       .answer = &Engine::respondClassMonitor,
       .tempPlayerKeys = {"player_a_id", "player_b_id"}},
      {.typeID = std::string(kHonorStudent),
       .name = "优等生",
       .mp = 2,
       .priority = 4,
       .count = 3,
       .removedAt = {{3, 1}},
       .open = &Engine::effectHonorStudent,
       .answer = &Engine::respondHonorStudent,
       .tempPlayerKeys = {"culprit_holder", "alien_holder"}},
      {.typeID = std::string(kDisciplineCommitteeMember),
       .name = "风纪委员",
       .mp = 1,
       .priority = 4,
       .count = 2,
       .removedAt = {{3, 1}},
       .open = &Engine::effectDiscipline,
       .answer = &Engine::respondDiscipline},
      // Its view is acknowledged by any answer.
      {.typeID = std::string(kLibraryCommitteeMember),
       .name = "图书委员",
       .mp = 1,
       .priority = 4,
       .count = 3,
       .removedAt = {{3, 1}, {4, 1}, {6, 1}},
       .open = &Engine::effectLibrary},
      {.typeID = std::string(kHealthCommitteeMember),
       .name = "保健委员",
       .mp = 1,
       .priority = 4,
       .count = 2,
       .open = &Engine::effectHealth,
       .answer = &Engine::respondHealth},
      {.typeID = std::string(kYoungLady),
       .name = "大小姐",
       .mp = 1,
       .priority = 4,
       .count = 3,
       .removedAt = {{3, 1}},
       .open = &Engine::effectYoungLady,
       .answer = &Engine::respondYoungLady,
       .tempPlayerKeys = {"target_id"}},
      {.typeID = std::string(kNewspaperClub),
       .name = "新闻部",
       .mp = 1,
       .priority = 4,
       .count = 3,
       .removedAt = {{3, 1}},
       .open = &Engine::effectNewspaper,
       .answer = &Engine::respondNewspaper},
      {.typeID = std::string(kGoHomeClub),
       .name = "归宅部",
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
       .mp = 0,
       .priority = 2,
       .count = 1,
       .winsWhen = WinsWhen::HarmonyFails,
       .open = &Engine::effectInfected,
       .answer = &Engine::respondInfected},
      {.typeID = std::string(kAccomplice),
       .name = "共犯",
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
       .mp = 0,
       .priority = 3,
       .count = 1,
       .unusable = true,
       .winsWhen = WinsWhen::Free},
      {.typeID = std::string(kAlien),
       .name = "外星人",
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
