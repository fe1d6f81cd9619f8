#pragma once
// "/play/rules.json": the rules page of the browser client reads the card
// table and the settings per player count from here, as the server plays
// them (game/rules_sheet.hpp).

#include "http/router.hpp"

namespace quorlane::app {

void registerRulesRoute(http::Router& router);

}  // namespace quorlane::app
