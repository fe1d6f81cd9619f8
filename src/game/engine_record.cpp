#include "game/engine_record.hpp"

#include <array>
#include <charconv>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/record_reader.hpp"

namespace quorlane::game {

namespace {

using util::Json;
using namespace util::record;

// The generator's state as its standard text gives it: the state words and
// then the position in them. Written as bytes in base64, which is less than
// half the size of the decimal text.
constexpr std::size_t kRngWords = util::Rng::state_size + 1;
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::string& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kBase64[(n >> 18) & 63]);
    out.push_back(kBase64[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kBase64[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kBase64[n & 63] : '=');
  }
  return out;
}

std::string fromBase64(std::string_view textIn) {
  if (textIn.size() % 4 != 0) refuse("the generator state is not base64");
  std::string out;
  out.reserve(textIn.size() / 4 * 3);
  for (std::size_t i = 0; i < textIn.size(); i += 4) {
    std::uint32_t n = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      char c = textIn[i + j];
      std::uint32_t v = 0;
      if (c == '=' && i + 4 == textIn.size() && j >= 2) {
        ++padding;
      } else {
        auto at = kBase64.find(c);
        if (at == std::string_view::npos || padding > 0) refuse("the generator state is not base64");
        v = static_cast<std::uint32_t>(at);
      }
      n = (n << 6) | v;
    }
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    if (padding < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

// The generator's own text is the one portable form of its state; only the
// words in it are parsed here, and written back, with to_chars/from_chars
// (a string stream each way costs several times as much).
std::string rngRecord(const util::Rng& rng) {
  std::ostringstream os;
  os << rng;
  const std::string words = os.str();
  std::string bytes;
  bytes.reserve(kRngWords * 8);
  const char* at = words.data();
  const char* end = at + words.size();
  while (at < end) {
    std::uint64_t w = 0;
    auto [next, ec] = std::from_chars(at, end, w);
    if (ec != std::errc()) break;
    for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<char>((w >> (8 * b)) & 0xFF));
    at = next;
    while (at < end && *at == ' ') ++at;
  }
  return base64(bytes);
}

util::Rng rngFrom(std::string_view recorded) {
  const std::string bytes = fromBase64(recorded);
  if (bytes.size() != kRngWords * 8) refuse("the generator state has the wrong size");
  std::string words;
  words.reserve(kRngWords * 21);
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < kRngWords; ++i) {
    w = 0;
    for (int b = 0; b < 8; ++b)
      w |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i * 8 + b])) << (8 * b);
    char digits[24];
    auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), w);
    words.append(digits, end).push_back(' ');
  }
  // The last word is the position in the state, which the generator trusts.
  if (w > util::Rng::state_size) refuse("the generator state's position is out of range");
  util::Rng rng;
  std::istringstream is(words);
  is >> rng;
  if (is.fail()) refuse("the generator state cannot be read");
  return rng;
}

Json uidList(const CardList& cards) {
  Json out = Json::array();
  for (const Card* c : cards) out.push_back(c->uid);
  return out;
}

std::optional<Phase> phaseNamed(std::string_view name) {
  for (Phase p : {Phase::Dealing, Phase::Playing, Phase::AllExited}) {
    if (wireName(p) == name) return p;
  }
  return std::nullopt;
}

std::optional<TurnPhase> turnPhaseNamed(std::string_view name) {
  for (TurnPhase p : {TurnPhase::None, TurnPhase::SelectCard, TurnPhase::SelectAction,
                      TurnPhase::SelectTarget, TurnPhase::EffectResolving}) {
    if (wireName(p) == name) return p;
  }
  return std::nullopt;
}

Json effectRecord(const EffectState& f) {
  return Json{{"active", f.active},
              {"card_type", f.cardTypeID},
              {"caster", f.casterID},
              {"step", f.step},
              {"waiting_for", f.waitingFor},
              {"choice_type", f.choiceType},
              {"choice_data", f.choiceData},
              {"temp_data", f.tempData},
              {"pending", f.pendingResponses},
              {"all_collected", f.allCollected}};
}

std::unique_ptr<EffectState> effectFrom(const Json& r) {
  auto f = std::make_unique<EffectState>();
  f->active = flag(r, "active");
  f->cardTypeID = text(r, "card_type");
  if (getCardDef(f->cardTypeID) == nullptr) refuse("the open effect's card type is unknown");
  f->casterID = text(r, "caster");
  f->step = integer(r, "step");
  f->waitingFor = text(r, "waiting_for");
  f->choiceType = text(r, "choice_type");
  f->choiceData = object(r, "choice_data");
  f->tempData = object(r, "temp_data");
  f->pendingResponses = object(r, "pending");
  f->allCollected = flag(r, "all_collected");
  return f;
}

// Reads one zone's UIDs into cards of the match, noting where each card
// went so that a card in two places is seen.
class Placement {
 public:
  explicit Placement(std::unordered_map<std::string, Card*> byUID) : byUID_(std::move(byUID)) {}

  CardList zone(const Json& owner, const char* key, const std::string& where) {
    CardList out;
    const Json& uids = list(owner, key);
    out.reserve(uids.size());
    for (const Json& uid : uids) {
      if (!uid.is_string()) refuse(where + " holds a card that is not a UID");
      auto it = byUID_.find(uid.get<std::string>());
      if (it == byUID_.end()) refuse(where + " names an unknown card " + uid.get<std::string>());
      if (!placed_.insert(it->second).second) refuse("card " + it->first + " is in two places");
      out.push_back(it->second);
    }
    return out;
  }

  Card* named(const std::string& uid) const {
    auto it = byUID_.find(uid);
    return it == byUID_.end() ? nullptr : it->second;
  }

  void requireAllPlaced() const {
    if (placed_.size() == byUID_.size()) return;
    for (const auto& [uid, card] : byUID_) {
      if (placed_.count(card) == 0) refuse("card " + uid + " is in no hand or zone");
    }
  }

 private:
  std::unordered_map<std::string, Card*> byUID_;
  std::set<const Card*> placed_;
};

// Far above any real match; a record past them is not a match of ours.
constexpr std::size_t kMaxSeats = 64;
constexpr std::size_t kMaxCards = 1024;

// Everything but the deck's seed, which only the friend below may set.
std::unique_ptr<Engine> engineFrom(const Json& r, std::optional<std::uint64_t>& deckSeed) {
  if (!r.is_object()) refuse("the record is not an object");
  const std::int64_t version = integer(r, "version");
  if (version != kEngineRecordVersion)
    refuse("engine record version " + std::to_string(version) + " is not version " +
           std::to_string(kEngineRecordVersion));

  auto e = std::make_unique<Engine>(std::uint64_t{0});
  const Json& seed = field(r, "deck_seed");
  if (seed.is_number_unsigned()) {
    deckSeed = seed.get<std::uint64_t>();
  } else if (!seed.is_null()) {
    refuse("\"deck_seed\" is neither a number nor null");
  }
  e->rng = rngFrom(text(r, "rng"));

  // The cards first: the zones name them.
  const Json& cards = list(r, "cards");
  if (cards.size() > kMaxCards) refuse("too many cards");
  std::unordered_map<std::string, Card*> byUID;
  e->cards.reserve(cards.size());
  for (const Json& c : cards) {
    if (!c.is_array() || c.size() != 4 || !c[0].is_string() || !c[1].is_string() || !c[2].is_string() ||
        !c[3].is_string())
      refuse("a card is not [uid, type, placed_by, placed_by_nick]");
    const CardDef* def = getCardDef(c[1].get_ref<const std::string&>());
    if (def == nullptr) refuse("card type " + c[1].get<std::string>() + " is unknown");
    auto card = std::make_unique<Card>(Card{c[0].get<std::string>(), def->typeID, def->name, def->mp,
                                            c[2].get<std::string>(), c[3].get<std::string>()});
    if (card->uid.empty() || !byUID.emplace(card->uid, card.get()).second)
      refuse("card UID \"" + card->uid + "\" is empty or not unique");
    e->cards.push_back(std::move(card));
  }
  Placement placement(std::move(byUID));

  const Json& seats = list(r, "players");
  if (seats.size() > kMaxSeats) refuse("too many seats");
  std::set<std::string> ids;
  e->players.reserve(seats.size());
  for (std::size_t i = 0; i < seats.size(); ++i) {
    const Json& s = seats[i];
    const std::string where = "seat " + std::to_string(i);
    PlayerState p;
    p.id = text(s, "id");
    if (p.id.empty() || !ids.insert(p.id).second) refuse(where + "'s id is empty or not unique");
    p.nickname = text(s, "nickname");
    p.isBot = flag(s, "bot");
    p.botControlled = flag(s, "bot_controlled");
    p.hand = placement.zone(s, "hand", where + "'s hand");
    p.skillZone = placement.zone(s, "skill_zone", where + "'s skill zone");
    p.challengeZone = placement.zone(s, "challenge_zone", where + "'s challenge zone");
    p.isExited = flag(s, "exited");
    p.infectedActive = flag(s, "infected");
    e->players.push_back(std::move(p));
  }
  e->harmonyZone = placement.zone(r, "harmony_zone", "the harmony zone");
  placement.requireAllPlaced();

  e->currentTurn = integer(r, "current_turn");
  if (e->currentTurn < 0 ||
      (e->currentTurn > 0 && static_cast<std::size_t>(e->currentTurn) >= e->players.size()))
    refuse("\"current_turn\" is out of range");
  auto phase = phaseNamed(text(r, "phase"));
  auto turnPhase = turnPhaseNamed(text(r, "turn_phase"));
  if (!phase || !turnPhase) refuse("unknown phase or turn phase");
  e->phase = *phase;
  e->turnPhase = *turnPhase;
  e->harmonyTarget = integer(r, "harmony_target");
  if (const std::int64_t n = integer(r, "setting_players"); n != 0) {
    auto it = gameSettings().find(n);
    if (it == gameSettings().end()) refuse("no settings for " + std::to_string(n) + " players");
    e->setting = it->second;
  }
  if (const std::string uid = text(r, "selected"); !uid.empty()) {
    e->selectedCard = placement.named(uid);
    if (e->selectedCard == nullptr) refuse("the selected card " + uid + " is unknown");
  }
  e->selectedBy = text(r, "selected_by");
  if (const Json& effect = field(r, "effect"); !effect.is_null()) e->effect = effectFrom(effect);
  e->chaosMode = flag(r, "chaos_mode");
  e->actionLogs = texts(r, "logs");
  e->turnID = integer(r, "turn_id");
  e->roundNum = integer(r, "round");
  return e;
}

}  // namespace

Json engineRecord(const Engine& e) {
  Json players = Json::array();
  for (const PlayerState& p : e.players) {
    players.push_back(Json{{"id", p.id},
                           {"nickname", p.nickname},
                           {"bot", p.isBot},
                           {"bot_controlled", p.botControlled},
                           {"hand", uidList(p.hand)},
                           {"skill_zone", uidList(p.skillZone)},
                           {"challenge_zone", uidList(p.challengeZone)},
                           {"exited", p.isExited},
                           {"infected", p.infectedActive}});
  }
  // A card's name and points come from its type's row; the record keeps
  // what can change during a match.
  Json cards = Json::array();
  for (const auto& c : e.cards)
    cards.push_back(Json::array({c->uid, c->typeID, c->placedBy, c->placedByNick}));
  Json seed = nullptr;
  if (e.deckSeed_) seed = *e.deckSeed_;
  return Json{{"version", kEngineRecordVersion},
              {"players", std::move(players)},
              {"cards", std::move(cards)},
              {"harmony_zone", uidList(e.harmonyZone)},
              {"current_turn", e.currentTurn},
              {"phase", wireName(e.phase)},
              {"turn_phase", wireName(e.turnPhase)},
              {"harmony_target", e.harmonyTarget},
              {"setting_players", e.setting.playerCount},
              {"selected", e.selectedCard ? e.selectedCard->uid : std::string()},
              {"selected_by", e.selectedBy},
              {"effect", e.effect ? effectRecord(*e.effect) : Json(nullptr)},
              {"chaos_mode", e.chaosMode},
              {"logs", e.actionLogs},
              {"turn_id", e.turnID},
              {"round", e.roundNum},
              {"rng", rngRecord(e.rng)},
              {"deck_seed", std::move(seed)}};
}

util::Result<std::unique_ptr<Engine>> restoreEngine(const Json& record) {
  try {
    std::optional<std::uint64_t> deckSeed;
    auto e = engineFrom(record, deckSeed);
    e->deckSeed_ = deckSeed;
    return e;
  } catch (const RecordRefusal& m) {
    return util::makeError("engine record refused: " + m.why);
  } catch (const Json::exception& x) {
    return util::makeError(std::string("engine record refused: ") + x.what());
  }
}

}  // namespace quorlane::game
