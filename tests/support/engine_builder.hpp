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
#include "game/refusal.hpp"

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
    engine_ = newEngine(ids, nicks, std::vector<bool>(seats, false), seats, seed);
    engine_->phase = Phase::Playing;
    engine_->turnPhase = TurnPhase::SelectCard;
    engine_->turnID = 1;
    engine_->roundNum = 1;
  }

  EngineBuilder& hand(int seat, Types types) { return add(player(seat).hand, types); }
  EngineBuilder& skillZone(int seat, Types types) { return add(player(seat).skillZone, types); }
  EngineBuilder& harmony(Types types) { return add(engine_->harmonyZone, types); }
  // Challenge cards placed by `placedBy` (another seat).
  EngineBuilder& challengeZone(int seat, Types types, int placedBy) {
    for (auto type : types) {
      Card* c = newCard(type);
      c->placedBy = seatID(placedBy);
      c->placedByNick = seatNick(placedBy);
      player(seat).challengeZone.push_back(c);
    }
    return *this;
  }
  EngineBuilder& bot(int seat, bool v = true) {
    player(seat).isBot = v;
    return *this;
  }
  EngineBuilder& botControlled(int seat, bool v = true) {
    player(seat).botControlled = v;
    return *this;
  }
  EngineBuilder& exited(int seat) {
    player(seat).isExited = true;
    return *this;
  }
  EngineBuilder& infectedArmed(int seat) {
    player(seat).infectedActive = true;
    return *this;
  }
  EngineBuilder& turn(int seat) {
    engine_->currentTurn = seat;
    return *this;
  }
  EngineBuilder& round(std::int64_t n) {
    engine_->roundNum = n;
    return *this;
  }
  EngineBuilder& harmonyTarget(std::int64_t n) {
    engine_->harmonyTarget = n;
    return *this;
  }
  // Installs an open effect as given; the turn waits for it.
  EngineBuilder& effect(EffectState state) {
    engine_->effect = std::make_unique<EffectState>(std::move(state));
    engine_->turnPhase = TurnPhase::EffectResolving;
    return *this;
  }

  std::unique_ptr<Engine> build() { return std::move(engine_); }

 private:
  PlayerState& player(int seat) { return engine_->players.at(static_cast<std::size_t>(seat)); }

  Card* newCard(std::string_view type) {
    const CardDef* def = getCardDef(type);
    char uid[16];
    std::snprintf(uid, sizeof uid, "c_%03d", static_cast<int>(engine_->cards.size()) + 1);
    engine_->cards.push_back(std::make_unique<Card>(
        Card{uid, std::string(type), def ? def->name : std::string(type), def ? def->mp : 0, "", ""}));
    return engine_->cards.back().get();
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
  for (const Card* c : cards) out.push_back(c->uid);
  return out;
}

inline std::vector<std::string> types(const CardList& cards) {
  std::vector<std::string> out;
  for (const Card* c : cards) out.push_back(c->typeID);
  return out;
}

// UID of the n-th card of that type in the list ("" when there is none).
inline std::string uidOf(const CardList& cards, std::string_view type, int nth = 0) {
  for (const Card* c : cards) {
    if (c->typeID == type && nth-- == 0) return c->uid;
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
  count(e.harmonyZone);
  for (const auto& p : e.players) {
    count(p.hand);
    count(p.skillZone);
    count(p.challengeZone);
  }
  for (const auto& owned : e.cards) {
    auto it = seen.find(owned.get());
    if (it == seen.end()) return owned->uid + " is nowhere";
    if (it->second != 1) return owned->uid + " is in " + std::to_string(it->second) + " places";
    seen.erase(it);
  }
  if (!seen.empty()) return "a card not owned by the match is in play";
  return "";
}

// --- acting -----------------------------------------------------------------

// Selects `uid` and confirms `action` for the player; the first refusal is
// returned.
inline MaybeRefusal play(Engine& e, const std::string& playerID, const std::string& uid,
                         std::string_view action, const std::string& target = "") {
  if (auto err = e.selectCard(playerID, uid)) return err;
  return e.confirmAction(playerID, std::string(action), target);
}

// The current player uses the first card of that type in their hand as a
// skill. With no current player, the engine's own refusal comes back.
inline MaybeRefusal useSkill(Engine& e, std::string_view type) {
  PlayerState* p = e.currentPlayer();
  if (p == nullptr) return play(e, "", "", kActionSkill);
  return play(e, p->id, uidOf(p->hand, type), kActionSkill);
}

// A refusal for a failure message: its code's number, and the card it
// names, if any. The words players read are the hub's, not the engine's.
inline std::string describe(const EngineRefusal& refusal) {
  std::string text = "refusal " + std::to_string(static_cast<int>(refusal.code));
  if (!refusal.cardName.empty()) text += " (" + refusal.cardName + ")";
  return text;
}

}  // namespace quorlane::game::testing
