#pragma once
// Builds exact match positions for engine tests: who holds which cards, what
// lies in each zone, whose turn it is, and (optionally) an open effect. Each
// rule can then be tested on the smallest position that shows it.
//
// Seats are "p0", "p1", ... with nicknames "Ann", "Bea", ...; cards are
// numbered "c_001", "c_002", ... in the order the builder creates them, and
// take name and points from the catalogue.

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "game/card.hpp"
#include "game/effects.hpp"
#include "game/engine.hpp"
#include "util/error.hpp"

namespace quorlane::game::testing {

using Types = std::initializer_list<std::string_view>;

inline std::string seatID(int seat) { return "p" + std::to_string(seat); }

inline std::string seatNick(int seat) {
  static const char* names[] = {"Ann", "Bea", "Cid", "Dan", "Eve", "Fay", "Gus", "Hal"};
  return seat < 8 ? names[seat] : "N" + std::to_string(seat);
}

class EngineBuilder {
 public:
  explicit EngineBuilder(int seats = 3, std::uint64_t seed = 1) {
    std::vector<std::string> ids, nicks;
    for (int i = 0; i < seats; ++i) {
      ids.push_back(seatID(i));
      nicks.push_back(seatNick(i));
    }
    engine_ = NewEngine(ids, nicks, std::vector<bool>(seats, false), seats, seed);
    engine_->Phase = std::string(kPhasePlaying);
    engine_->TurnPhase = std::string(kTurnSelectCard);
    engine_->TurnID = 1;
    engine_->RoundNum = 1;
  }

  EngineBuilder& hand(int seat, Types types) { return add(player(seat).Hand, types); }
  EngineBuilder& skillZone(int seat, Types types) { return add(player(seat).SkillZone, types); }
  EngineBuilder& harmony(Types types) { return add(engine_->HarmonyZone, types); }
  // Challenge cards placed by `placedBy` (another seat).
  EngineBuilder& challengeZone(int seat, Types types, int placedBy) {
    for (auto type : types) {
      Card* c = newCard(type);
      c->PlacedBy = seatID(placedBy);
      c->PlacedByNick = seatNick(placedBy);
      player(seat).ChallengeZone.push_back(c);
    }
    return *this;
  }
  EngineBuilder& bot(int seat, bool v = true) { player(seat).IsBot = v; return *this; }
  EngineBuilder& botControlled(int seat, bool v = true) { player(seat).BotControlled = v; return *this; }
  EngineBuilder& exited(int seat) { player(seat).IsExited = true; return *this; }
  EngineBuilder& infectedArmed(int seat) { player(seat).InfectedActive = true; return *this; }
  EngineBuilder& turn(int seat) { engine_->CurrentTurn = seat; return *this; }
  EngineBuilder& round(std::int64_t n) { engine_->RoundNum = n; return *this; }
  EngineBuilder& harmonyTarget(std::int64_t n) { engine_->HarmonyTarget = n; return *this; }
  // Installs an open effect as given; the turn waits for it.
  EngineBuilder& effect(EffectState state) {
    engine_->Effect = std::make_unique<EffectState>(std::move(state));
    engine_->TurnPhase = std::string(kTurnEffectResolving);
    return *this;
  }

  std::unique_ptr<Engine> build() { return std::move(engine_); }

 private:
  PlayerState& player(int seat) { return engine_->Players.at(static_cast<std::size_t>(seat)); }

  Card* newCard(std::string_view type) {
    const CardDef* def = GetCardDef(type);
    char uid[16];
    std::snprintf(uid, sizeof uid, "c_%03d", static_cast<int>(engine_->Cards.size()) + 1);
    engine_->Cards.push_back(std::make_unique<Card>(
        Card{uid, std::string(type), def ? def->Name : std::string(type), def ? def->MP : 0, "", ""}));
    return engine_->Cards.back().get();
  }

  EngineBuilder& add(CardList& list, Types types) {
    for (auto type : types) list.push_back(newCard(type));
    return *this;
  }

  std::unique_ptr<Engine> engine_;
};

// --- reading positions ----------------------------------------------------

inline std::vector<std::string> uids(const CardList& cards) {
  std::vector<std::string> out;
  for (const Card* c : cards) out.push_back(c->UID);
  return out;
}

inline std::vector<std::string> types(const CardList& cards) {
  std::vector<std::string> out;
  for (const Card* c : cards) out.push_back(c->TypeID);
  return out;
}

// UID of the n-th card of that type in the list ("" when there is none).
inline std::string uidOf(const CardList& cards, std::string_view type, int nth = 0) {
  for (const Card* c : cards) {
    if (c->TypeID == type && nth-- == 0) return c->UID;
  }
  return "";
}

// Every card the match owns lies in exactly one hand or zone, and nothing
// else lies anywhere. Returns a description of the first fault, or "".
inline std::string cardPlacementFault(const Engine& e) {
  std::map<const Card*, int> seen;
  auto count = [&](const CardList& cards) {
    for (const Card* c : cards) ++seen[c];
  };
  count(e.HarmonyZone);
  for (const auto& p : e.Players) {
    count(p.Hand);
    count(p.SkillZone);
    count(p.ChallengeZone);
  }
  for (const auto& owned : e.Cards) {
    auto it = seen.find(owned.get());
    if (it == seen.end()) return owned->UID + " is nowhere";
    if (it->second != 1) return owned->UID + " is in " + std::to_string(it->second) + " places";
    seen.erase(it);
  }
  if (!seen.empty()) return "a card not owned by the match is in play";
  return "";
}

// --- acting -----------------------------------------------------------------

// Selects `uid` and confirms `action` for the player; the first refusal is
// returned.
inline util::MaybeError play(Engine& e, const std::string& playerID, const std::string& uid,
                             std::string_view action, const std::string& target = "") {
  if (auto err = e.SelectCard(playerID, uid)) return err;
  return e.ConfirmAction(playerID, std::string(action), target);
}

// The current player uses the first card of that type in their hand as a skill.
inline util::MaybeError useSkill(Engine& e, std::string_view type) {
  PlayerState* p = e.CurrentPlayer();
  if (p == nullptr) return util::makeError("no current player");
  return play(e, p->ID, uidOf(p->Hand, type), kActionSkill);
}

}  // namespace quorlane::game::testing
