#pragma once
// The rules as players read them, taken from the card table and the settings
// per player count: the browser client's rules page shows this document, so
// the page can never tell a rule the server does not play by.

#include <string_view>

#include "game/card_table.hpp"
#include "util/json.hpp"

namespace quorlane::game {

// A card's victory condition in a player's words.
std::string_view winsWhenText(WinsWhen when);

// {"cards": [{"type_id", "name", "mp", "count", "priority", "unusable",
// "skill", "wins_when", "condition" ("harmony_holds", "harmony_fails",
// "always", "free", "imprisoned" or "free_wins"), "removed_at": {"3": 1, ...}}...] in catalogue order,
// "tiers": [{"tier", "type_ids"}...] from the lowest tier up,
// "player_counts": [{"players", "harmony_target", "deck_size",
// "first_seat_cards", "other_seat_cards"}...]}.
util::Json rulesSheet();

}  // namespace quorlane::game
