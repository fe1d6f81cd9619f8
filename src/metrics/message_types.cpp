#include "metrics/message_types.hpp"

#include <algorithm>
#include <array>

namespace quorlane::metrics {

namespace {

// Kept in byte order for the binary search; a test checks that every type
// the hub takes and the server sends is here.
constexpr std::array<std::string_view, kMessageTypeCount> kTypes = {
    "add_bot",
    "change_password",
    "change_password_result",
    "chat",
    "confirm_action",
    "create_bot_room",
    "create_room",
    "effect_response",
    "error",
    "game_end",
    "game_log",
    "game_start",
    "get_profile",
    "heartbeat",
    "heartbeat_ack",
    "join_room",
    "leave_room",
    "list_rooms",
    "login",
    "login_result",
    "logout",
    "logout_result",
    "match_history",
    "player_bot_takeover",
    "player_disconnected",
    "profile_info",
    "profile_updated",
    "register",
    "register_result",
    "rejoin_result",
    "rejoin_room",
    "remove_bot",
    "room_created",
    "room_joined",
    "room_left",
    "room_list",
    "room_state",
    "select_card",
    "send_chat",
    "server_notice",
    "set_chaos",
    "set_ready",
    "settlement_result",
    "start_game",
    "state_snapshot",
    "turn_timer",
    "update_profile",
};

static_assert(std::is_sorted(kTypes.begin(), kTypes.end()));

constexpr std::string_view kTypeKey = "\"type\":\"";

}  // namespace

std::span<const std::string_view> messageTypes() { return kTypes; }

std::string_view messageTypeLabel(std::size_t index) {
  return index < kTypes.size() ? kTypes[index] : "other";
}

std::size_t messageTypeIndex(std::string_view type) {
  auto it = std::lower_bound(kTypes.begin(), kTypes.end(), type);
  if (it == kTypes.end() || *it != type) return kTypes.size();
  return static_cast<std::size_t>(it - kTypes.begin());
}

std::size_t encodedMessageTypeIndex(std::string_view message) {
  // ..."type":"name"}
  if (message.size() < kTypeKey.size() + 3 || !message.ends_with("\"}")) return kTypes.size();
  const std::string_view body = message.substr(0, message.size() - 2);
  const std::size_t quote = body.rfind('"');
  if (quote == std::string_view::npos || quote < kTypeKey.size() - 1) return kTypes.size();
  const std::size_t keyAt = quote + 1 - kTypeKey.size();
  if (body.substr(keyAt, kTypeKey.size()) != kTypeKey) return kTypes.size();
  return messageTypeIndex(body.substr(quote + 1));
}

}  // namespace quorlane::metrics
