/*
 * Scores a match from the engine's seats and zones and writes the outcome as one JSON message.
 * runSettlement totals the harmony zone and the challenge zones first, because the victory step
 * needs both outcomes. That step walks the tiers upward from 1 and stops at the first one in which
 * a condition is met. The results hold views and spans into the engine, so settlementMessage must
 * run before the match changes or is destroyed. The writers stream into one shared JsonWriter, so
 * the order of their calls is the order of the text.
 */
#include "game/settlement.hpp"

#include <algorithm>

namespace quorlane::game {

namespace {

using util::JsonWriter;
using util::writeListOrNull;

// The highest tier a card type can have; tiers are tested from 1 up to it.
constexpr std::int64_t kLowestTier = 5;

HarmonyResult settleHarmony(const Engine& engine) {
  HarmonyResult harmony{engine.harmonyZone, 0, engine.harmonyTarget, false};
  for (const Card* c : engine.harmonyZone) harmony.totalMP += c->mp;
  // Reaching the target exactly is enough: cards of 7, 5 and -2 total 10 and meet a target of 10.
  // An empty zone totals 0.
  harmony.success = harmony.totalMP >= engine.harmonyTarget;
  return harmony;
}

// Works in two passes, since nobody can be marked until the highest total over all seats is known.
ChallengeResult settleChallenge(const Engine& engine) {
  ChallengeResult challenge;
  challenge.perPlayer.reserve(engine.players.size());
  for (const PlayerState& p : engine.players) {
    ChallengeRow row{p.id, p.nickname, p.challengeZone, 0, false};
    // Negative cards are clamped one by one, before the sum: 3 and -2 give 3, not 1.
    for (const Card* c : p.challengeZone) row.totalMP += effectiveChallengeMP(*c);
    challenge.maxMP = std::max(challenge.maxMP, row.totalMP);
    challenge.perPlayer.push_back(row);
  }

  // Equal totals everywhere (nobody challenged included) single nobody out.
  const auto& rows = challenge.perPlayer;
  // With no seats the lambda never runs, so front() is not reached on an empty list. A lone seat
  // equals itself and is never imprisoned.
  bool allEqual = std::all_of(rows.begin(), rows.end(),
                              [&](const ChallengeRow& r) { return r.totalMP == rows.front().totalMP; });
  if (!allEqual && challenge.maxMP > 0) {
    // A shared maximum imprisons everyone who has it: totals 4, 4, 1 mark the first two seats,
    // while 2, 2, 2 mark nobody.
    for (ChallengeRow& r : challenge.perPlayer) r.imprisoned = r.totalMP == challenge.maxMP;
  }
  return challenge;
}

// Every seat holding a card is tested on its first hand card; a seat that
// has left play holds at most one, which is its role.
std::vector<VictoryCheck> buildChecks(const Engine& engine) {
  std::vector<VictoryCheck> checks;
  checks.reserve(engine.players.size());
  for (const PlayerState& p : engine.players) {
    // A seat with an empty hand gets no check and so cannot win, though it keeps its challenge row
    // and can be imprisoned.
    if (p.hand.empty()) continue;
    const Card& role = *p.hand.front();
    const CardDef* def = getCardDef(role.typeID);
    if (def == nullptr) continue;
    checks.push_back(
        VictoryCheck{p.id, p.nickname, role.typeID, role.name, def->priority, false, def->winsWhen});
  }
  return checks;
}

VictoryResult settleVictory(const Engine& engine, bool harmonyOK, const ChallengeResult& challenge) {
  auto isImprisoned = [&](std::string_view id) {
    return std::any_of(challenge.perPlayer.begin(), challenge.perPlayer.end(),
                       [&](const ChallengeRow& r) { return r.imprisoned && r.playerID == id; });
  };

  VictoryResult victory{buildChecks(engine), 0};
  // Points into victory.checks, which must not grow or shrink while the tiers are being decided.
  std::vector<VictoryCheck*> group;
  group.reserve(victory.checks.size());
  // Once a tier wins, later tiers are not tested and their checks keep met as false. If tier 2
  // wins, a tier 3 card shows false even where its condition holds.
  for (std::int64_t tier = 1; tier <= kLowestTier && victory.winningPriority == 0; ++tier) {
    group.clear();
    for (VictoryCheck& c : victory.checks) {
      if (c.priority == tier) group.push_back(&c);
    }
    if (group.empty()) continue;

    // The free ones (the culprit) are decided first: the accomplice's fate
    // hangs on them.
    bool freeWon = false;
    // freeWon starts afresh in each tier, so a FreeWins card is met only through a Free card of
    // its own tier. With several Free cards, one at liberty is enough.
    for (VictoryCheck* c : group) {
      if (c->winsWhen != WinsWhen::Free) continue;
      c->met = !isImprisoned(c->id);
      freeWon = freeWon || c->met;
    }
    for (VictoryCheck* c : group) {
      switch (c->winsWhen) {
        case WinsWhen::Free:
          break;  // decided above
        case WinsWhen::Imprisoned:
          c->met = isImprisoned(c->id);
          break;
        case WinsWhen::FreeWins:
          c->met = freeWon;
          break;
        case WinsWhen::Always:
          c->met = true;
          break;
        case WinsWhen::HarmonyFails:
          c->met = !harmonyOK;
          break;
        case WinsWhen::HarmonyHolds:
          c->met = harmonyOK;
          break;
      }
    }
    if (std::any_of(group.begin(), group.end(), [](const VictoryCheck* c) { return c->met; })) {
      victory.winningPriority = tier;
    }
  }
  return victory;
}

// The message, each object's keys in the sorted order the encoder gives them.

void writeCardFace(JsonWriter& w, const Card& c) {
  // Adds keys to an object the caller has already opened and will close, so callers can put their
  // own keys around them.
  w.key("mp").int64(c.mp).key("name").string(c.name).key("type_id").string(c.typeID).key("uid").string(c.uid);
}

void writeHarmony(JsonWriter& w, const HarmonyResult& h) {
  w.beginObject().key("cards");
  writeListOrNull(w, h.cards, [&](const Card* c) {
    w.beginObject();
    writeCardFace(w, *c);
    w.endObject();
  });
  w.key("success")
      .boolean(h.success)
      .key("target")
      .int64(h.target)
      .key("total_mp")
      .int64(h.totalMP)
      .endObject();
}

void writeChallengeRow(JsonWriter& w, const ChallengeRow& row) {
  w.beginObject().key("cards");
  writeListOrNull(w, row.cards, [&](const Card* c) {
    // Written ahead of the shared keys because it sorts before "mp". A card of -2 shows
    // effective_mp 0 and mp -2.
    w.beginObject().key("effective_mp").int64(effectiveChallengeMP(*c));
    writeCardFace(w, *c);
    w.endObject();
  });
  w.key("nickname")
      .string(row.nickname)
      .key("player_id")
      .string(row.playerID)
      .key("total_mp")
      .int64(row.totalMP)
      .endObject();
}

void writeChallenge(JsonWriter& w, const ChallengeResult& ch) {
  w.beginObject().key("imprisoned");
  const auto& rows = ch.perPlayer;
  // The text is streamed, so the choice between null and an array has to be made before the first
  // id is written.
  if (std::none_of(rows.begin(), rows.end(), [](const ChallengeRow& r) { return r.imprisoned; })) {
    w.null();
  } else {
    w.beginArray();
    for (const ChallengeRow& r : rows) {
      if (r.imprisoned) w.string(r.playerID);
    }
    w.endArray();
  }
  w.key("max_mp").int64(ch.maxMP).key("per_player");
  writeListOrNull(w, rows, [&](const ChallengeRow& r) { writeChallengeRow(w, r); });
  w.endObject();
}

void writeVictory(JsonWriter& w, const VictoryResult& v) {
  w.beginObject().key("checks");
  writeListOrNull(w, v.checks, [&](const VictoryCheck& c) { writeVictoryCheck(w, c); });
  w.key("end_type").string(v.endType());
  // Unlike every other list of the result, no winners is an empty list.
  w.key("winners").beginArray();
  for (const VictoryCheck& c : v.checks) {
    if (v.isWinner(c)) writeVictoryCheck(w, c);
  }
  w.endArray();
  // The key is left out altogether when nobody wins, rather than written as 0.
  if (v.decided()) w.key("winning_priority").int64(v.winningPriority);
  w.endObject();
}

// Room for a usual message, so that it is written without the buffer
// growing: a seat's challenge row and check take about 250 bytes, a card
// shown in a zone about 100. Longer text only grows the buffer.
std::size_t usualMessageBytes(const Settlement& s) {
  constexpr std::size_t kFixed = 256, kPerSeat = 256, kPerCard = 112;
  // A card lies in the harmony zone or in one challenge zone. Four seats and 10 such cards give
  // 256 + 1024 + 1120 = 2400 bytes.
  std::size_t cards = s.harmony.cards.size();
  for (const ChallengeRow& r : s.challenge.perPlayer) cards += r.cards.size();
  return kFixed + kPerSeat * s.challenge.perPlayer.size() + kPerCard * cards;
}

}  // namespace

Settlement runSettlement(const Engine& engine) {
  Settlement s{settleHarmony(engine), settleChallenge(engine), {}};
  s.victory = settleVictory(engine, s.harmony.success, s.challenge);
  return s;
}

void writeVictoryCheck(JsonWriter& w, const VictoryCheck& check) {
  w.beginObject()
      .key("card_name")
      .string(check.cardName)
      .key("card_type")
      .string(check.cardType)
      .key("met")
      .boolean(check.met)
      .key("nickname")
      .string(check.nickname)
      .key("player_id")
      .string(check.id)
      .key("priority")
      .int64(check.priority)
      .endObject();
}

std::string settlementMessage(const Settlement& settlement) {
  JsonWriter w(usualMessageBytes(settlement));
  w.beginObject().key("payload").beginObject();
  // The key is written while the argument is evaluated, so it always precedes the value that the
  // called function writes.
  writeChallenge(w.key("challenge"), settlement.challenge);
  writeHarmony(w.key("harmony"), settlement.harmony);
  writeVictory(w.key("victory"), settlement.victory);
  w.endObject().key("type").string("settlement_result").endObject();
  return w.take();
}

}  // namespace quorlane::game
