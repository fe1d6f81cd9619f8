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
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/random.hpp"

namespace quorlane::game {

// Match phases.
inline constexpr std::string_view kPhaseDealing = "dealing";
inline constexpr std::string_view kPhasePlaying = "playing";
inline constexpr std::string_view kPhaseAllExited = "all_exited";

// Steps of a turn.
inline constexpr std::string_view kTurnSelectCard = "select_card";
inline constexpr std::string_view kTurnSelectAction = "select_action";
inline constexpr std::string_view kTurnSelectTarget = "select_target";
inline constexpr std::string_view kTurnEffectResolving = "effect_resolving";

// The three uses of a selected card.
inline constexpr std::string_view kActionSkill = "skill";
inline constexpr std::string_view kActionHarmony = "harmony";
inline constexpr std::string_view kActionChallenge = "challenge";

// One seat of a match.
struct PlayerState {
  std::string ID;  // the hub's connection id; replaced on rejoin
  std::string Nickname;
  bool IsBot = false;          // a server bot for the whole match
  bool BotControlled = false;  // a human seat a bot plays for while its player is away
  CardList Hand;               // in the order received
  CardList SkillZone;          // face up, in order of use
  CardList ChallengeZone;      // in order of arrival
  bool IsExited = false;
  bool InfectedActive = false;  // the infected person's choice is armed for this seat's next turn

  bool IsBotLike() const { return IsBot || BotControlled; }
};

class Engine {
 public:
  // Prefer NewEngine. `seed` fixes every random draw of the match (deck
  // order, first player fallback, bots, card effects); without it the match
  // is seeded from the clock.
  explicit Engine(std::optional<std::uint64_t> seed = std::nullopt);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  std::vector<PlayerState> Players;  // seat order; fixed for the whole match
  CardList HarmonyZone;              // in order of placement
  std::int64_t CurrentTurn = 0;      // index into Players
  std::string Phase{kPhaseDealing};
  std::string TurnPhase;
  std::int64_t HarmonyTarget = 0;
  GameSetting Setting;
  Card* SelectedCard = nullptr;
  std::string SelectedBy;
  std::unique_ptr<EffectState> Effect;
  bool ChaosMode = false;  // copied from the room; no rule depends on it
  std::vector<std::string> ActionLogs;
  std::int64_t TurnID = 0;
  std::int64_t RoundNum = 0;
  util::Rng rng;

  // Owner of every card of the match; hands and zones point into it.
  std::vector<std::unique_ptr<Card>> Cards;

  // Deals the whole deck round robin from seat 0 and starts the first turn.
  void Deal();

  // The current player picks the card for their action.
  util::MaybeError SelectCard(const std::string& playerID, const std::string& cardUID);

  // The current player uses the selected card: "skill", "harmony" or
  // "challenge" (with an empty target, first asks for one).
  util::MaybeError ConfirmAction(const std::string& playerID, const std::string& action,
                                 const std::string& targetPlayerID);

  PlayerState* CurrentPlayer();
  const PlayerState* CurrentPlayer() const;
  PlayerState* GetPlayer(std::string_view id);
  const PlayerState* GetPlayer(std::string_view id) const;

  // The pending log lines in order; leaves ActionLogs empty.
  std::vector<std::string> FlushLogs();

  // A rejoined player's new id replaces the old one everywhere the match
  // holds it: the seat, the selection, the open effect (caster, awaited
  // player, answers, stored player ids, offered player and owner ids) and
  // the placers of challenge cards.
  void UpdatePlayerID(const std::string& oldID, const std::string& newID);

  void SetBotControlled(const std::string& playerID, bool v);

  void log(std::string msg);

  // Effect framework.

  // Opens the effect of a card just used as a skill; true when it now waits
  // for answers, false when the card has nothing to resolve.
  bool triggerEffect(PlayerState& caster, Card& card);
  // Opens the current player's armed infected-person choice; true when open.
  bool CheckInfectedEffect();
  util::MaybeError HandleEffectResponse(const std::string& playerID, const util::Json& response);
  bool IsEffectResolving() const;
  bool EffectNeedsResponseFrom(std::string_view playerID) const;
  // Ends the open effect and the current player's turn.
  util::MaybeError finishEffect();

  // Seats that are not exited and hold at least one card, in seat order.
  std::vector<PlayerState*> getActivePlayers();

 private:
  std::optional<std::uint64_t> deckSeed_;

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
  util::MaybeError doChallenge(PlayerState& p, const std::string& targetID);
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
  EffectState& openEffect(std::string_view cardTypeID, const PlayerState& caster,
                          std::string_view waitingFor, std::string_view choiceType,
                          util::Json choiceData);
  // Asks `waitingFor` the next question of the open effect.
  void askNext(std::int64_t step, std::string_view waitingFor, std::string_view choiceType,
               util::Json choiceData);
  PlayerState* caster();
  // Refuses an answer that names a card, player or option the open prompt
  // did not offer; nothing when the answer may be taken.
  util::MaybeError refuseUnoffered(const std::string& playerID, const util::Json& response) const;

  // Inspection and retrieval.
  bool effectDiscipline(PlayerState& caster);
  util::MaybeError respondDiscipline(const std::string& playerID, const util::Json& response);
  bool effectLibrary(PlayerState& caster);
  bool effectHealth(PlayerState& caster);
  util::MaybeError respondHealth(const std::string& playerID, const util::Json& response);
  bool effectInfected(PlayerState& caster);
  util::MaybeError respondInfected(const std::string& playerID, const util::Json& response);

  // Exchange.
  bool effectYoungLady(PlayerState& caster);
  util::MaybeError respondYoungLady(const std::string& playerID, const util::Json& response);
  bool effectGoHome(PlayerState& caster);
  util::MaybeError respondGoHome(const std::string& playerID, const util::Json& response);
  bool effectClassMonitor(PlayerState& caster);
  util::MaybeError respondClassMonitor(const std::string& playerID, const util::Json& response);
  bool effectAccomplice(PlayerState& caster);
  util::MaybeError respondAccomplice(const std::string& playerID, const util::Json& response);

  // Group.
  bool effectNewspaper(PlayerState& caster);
  util::MaybeError respondNewspaper(const std::string& playerID, const util::Json& response);
  bool effectHonorStudent(PlayerState& caster);
  util::MaybeError respondHonorStudent(const std::string& playerID, const util::Json& response);
  void showHonorResult();
};

// A new match in "dealing" with one seat per id, in seat order. The three
// lists are parallel; a missing nickname or bot flag reads as empty/false.
// `playerCount` is the number of seats and is kept for the caller's record;
// the seats follow `playerIDs`.
std::unique_ptr<Engine> NewEngine(const std::vector<std::string>& playerIDs,
                                  const std::vector<std::string>& nicknames,
                                  const std::vector<bool>& botFlags, std::int64_t playerCount,
                                  std::optional<std::uint64_t> seed = std::nullopt);

}  // namespace quorlane::game
