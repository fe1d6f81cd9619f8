#pragma once
// One running match: its seats, cards, zones, turn rules and open effect.
// The engine is pure and synchronous and does no locking: every call on one
// Engine, and every read of its fields, must be serialised by the caller.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/card.hpp"
#include "game/effects.hpp"
#include "game/refusal.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/random.hpp"

namespace quorlane::game {

// Where a match stands: cards not yet dealt, turns being played, or over
// because nobody is left in play.
enum class Phase { Dealing, Playing, AllExited };

// The step of the current turn. None before the deal and once the match is
// over.
enum class TurnPhase { None, SelectCard, SelectAction, SelectTarget, EffectResolving };

// The texts views carry: "dealing", "playing", "all_exited"; "" (None),
// "select_card", "select_action", "select_target", "effect_resolving".
std::string_view wireName(Phase phase);
std::string_view wireName(TurnPhase turnPhase);

// The three uses of a selected card.
inline constexpr std::string_view kActionSkill = "skill";
inline constexpr std::string_view kActionHarmony = "harmony";
inline constexpr std::string_view kActionChallenge = "challenge";

// One seat of a match.
struct PlayerState {
  std::string id;  // the hub's connection id; replaced on rejoin
  std::string nickname;
  bool isBot = false;          // a server bot for the whole match
  bool botControlled = false;  // a human seat a bot plays for while its player is away
  CardList hand;               // in the order received
  CardList skillZone;          // face up, in order of use
  CardList challengeZone;      // in order of arrival
  bool isExited = false;
  bool infectedActive = false;  // the infected person's choice is armed for this seat's next turn

  bool isBotLike() const { return isBot || botControlled; }
};

class Engine {
 public:
  // Prefer newEngine. `seed` fixes every random draw of the match (deck
  // order, first player fallback, bots, card effects); without it the match
  // is seeded from the clock.
  explicit Engine(std::optional<std::uint64_t> seed = std::nullopt);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  std::vector<PlayerState> players;  // seat order; fixed for the whole match
  CardList harmonyZone;              // in order of placement
  std::int64_t currentTurn = 0;      // index into players
  Phase phase = Phase::Dealing;
  TurnPhase turnPhase = TurnPhase::None;
  std::int64_t harmonyTarget = 0;
  GameSetting setting;
  Card* selectedCard = nullptr;
  std::string selectedBy;
  std::unique_ptr<EffectState> effect;
  bool chaosMode = false;  // copied from the room; no rule depends on it
  std::vector<std::string> actionLogs;
  std::int64_t turnID = 0;
  std::int64_t roundNum = 0;
  util::Rng rng;

  // Owner of every card of the match; hands and zones point into it.
  std::vector<std::unique_ptr<Card>> cards;

  // Deals the whole deck round robin from seat 0 and starts the first turn.
  void deal();

  // The current player picks the card for their action.
  MaybeRefusal selectCard(const std::string& playerID, const std::string& cardUID);

  // The current player uses the selected card: "skill", "harmony" or
  // "challenge" (with an empty target, first asks for one).
  MaybeRefusal confirmAction(const std::string& playerID, const std::string& action,
                             const std::string& targetPlayerID);

  PlayerState* currentPlayer();
  const PlayerState* currentPlayer() const;
  PlayerState* getPlayer(std::string_view id);
  const PlayerState* getPlayer(std::string_view id) const;

  // The pending log lines in order; leaves actionLogs empty.
  std::vector<std::string> flushLogs();

  // A rejoined player's new id replaces the old one everywhere the match
  // holds it: the seat, the selection, the open effect (caster, awaited
  // player, answers, stored player ids, offered player and owner ids) and
  // the placers of challenge cards.
  void updatePlayerID(const std::string& oldID, const std::string& newID);

  void setBotControlled(const std::string& playerID, bool v);

  void log(std::string msg);

  // Effect framework.

  // Opens the effect of a card just used as a skill; true when it now waits
  // for answers, false when the card has nothing to resolve.
  bool triggerEffect(PlayerState& caster, Card& card);
  // Opens the current player's armed infected-person choice; true when open.
  bool checkInfectedEffect();
  MaybeRefusal handleEffectResponse(const std::string& playerID, const util::Json& response);
  bool isEffectResolving() const;
  bool effectNeedsResponseFrom(std::string_view playerID) const;
  // Ends the open effect and the current player's turn.
  MaybeRefusal finishEffect();

  // Seats that are not exited and hold at least one card, in seat order.
  std::vector<PlayerState*> getActivePlayers();

 private:
  // The record keeps the deck's seed too: a match saved before its deal
  // deals the same deck once restored.
  friend util::Json engineRecord(const Engine& engine);
  friend util::Result<std::unique_ptr<Engine>> restoreEngine(const util::Json& record);

  std::optional<std::uint64_t> deckSeed_;
  std::unique_ptr<EffectState> spareEffect_;  // the last closed effect, reused by the next one

  // Turn flow.
  std::int64_t findStartingPlayer();
  // Starts the current player's turn: counts and announces it, opens the
  // infected person's armed choice, else moves to card selection.
  void startTurn();
  // Puts the current turn into card selection. False when the current player
  // holds no card they could select: their turn is over, they have left play,
  // and the caller moves play on (moveToNextTurn, then startTurn).
  bool beginSelection();
  void doSkill(PlayerState& p);
  void doHarmony(PlayerState& p);
  MaybeRefusal doChallenge(PlayerState& p, const std::string& targetID);
  void finishTurn(PlayerState& p);
  void leavePlay(PlayerState& p);
  // After a turn has ended: ends the match when nobody is left in play
  // (false), otherwise hands the turn to the next seat in play (true), whose
  // turn the caller starts.
  bool moveToNextTurn();
  void advanceTurn();
  bool allExited() const;
  void removeFromHand(PlayerState& p, std::string_view uid);
  void clearSelection();

  // Installs a new effect awaiting `waitingFor`.
  EffectState& openEffect(std::string_view cardTypeID, const PlayerState& caster, std::string_view waitingFor,
                          std::string_view choiceType, util::Json choiceData);
  // Asks `waitingFor` the next question of the open effect.
  void askNext(std::int64_t step, std::string_view waitingFor, std::string_view choiceType,
               util::Json choiceData);
  // Ends the open effect (effect becomes null) without touching the turn.
  void closeEffect();
  PlayerState* caster();
  // Refuses an answer that names a card, player or option the open prompt
  // did not offer; nothing when the answer may be taken.
  MaybeRefusal refuseUnoffered(const std::string& playerID, const util::Json& response) const;

  // The card effects, one family per effects_*.cpp file. Each card type's
  // row in the card table (card_table.cpp) holds its pair (open, answer) and
  // the engine calls them only through that row; the function that builds
  // the table is the one outsider allowed to name them.
  friend const std::vector<CardDef>& allCardDefs();

  // Inspection and retrieval.
  bool effectDiscipline(PlayerState& caster);
  MaybeRefusal respondDiscipline(const std::string& playerID, const util::Json& response);
  bool effectLibrary(PlayerState& caster);
  bool effectHealth(PlayerState& caster);
  MaybeRefusal respondHealth(const std::string& playerID, const util::Json& response);
  bool effectInfected(PlayerState& caster);
  MaybeRefusal respondInfected(const std::string& playerID, const util::Json& response);

  // Exchange.
  bool effectYoungLady(PlayerState& caster);
  MaybeRefusal respondYoungLady(const std::string& playerID, const util::Json& response);
  bool effectGoHome(PlayerState& caster);
  MaybeRefusal respondGoHome(const std::string& playerID, const util::Json& response);
  bool effectClassMonitor(PlayerState& caster);
  MaybeRefusal respondClassMonitor(const std::string& playerID, const util::Json& response);
  bool effectAccomplice(PlayerState& caster);
  MaybeRefusal respondAccomplice(const std::string& playerID, const util::Json& response);

  // Group.
  bool effectNewspaper(PlayerState& caster);
  MaybeRefusal respondNewspaper(const std::string& playerID, const util::Json& response);
  bool effectHonorStudent(PlayerState& caster);
  MaybeRefusal respondHonorStudent(const std::string& playerID, const util::Json& response);
  void showHonorResult();
};

// A new match in "dealing" with one seat per id, in seat order. The three
// lists are parallel; a missing nickname or bot flag reads as empty/false.
// `playerCount` is the number of seats and is kept for the caller's record;
// the seats follow `playerIDs`.
std::unique_ptr<Engine> newEngine(const std::vector<std::string>& playerIDs,
                                  const std::vector<std::string>& nicknames,
                                  const std::vector<bool>& botFlags, std::int64_t playerCount,
                                  std::optional<std::uint64_t> seed = std::nullopt);

}  // namespace quorlane::game
