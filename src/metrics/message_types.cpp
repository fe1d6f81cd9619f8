#include "metrics/message_types.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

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

// Also catches a kMessageTypeCount set too high: the spare slots would be empty views after
// "update_profile", which is out of order.
static_assert(std::is_sorted(kTypes.begin(), kTypes.end()));

constexpr std::string_view kTypeKey = "\"type\":\"";

// Every outgoing message and every incoming one is counted under its type,
// so finding the index must cost less than a binary search over the names
// (six string compares): a hash of the length and three bytes picks a slot
// of a table filled at compile time, and one compare confirms it. A slot
// taken by another name passes on to the next, so any hash is correct;
// this one gives every name of the list a slot of its own.
constexpr std::size_t kSlots = 128;
constexpr std::uint8_t kEmptySlot = 0xff;
static_assert(kTypes.size() < kSlots / 2 && kTypes.size() < kEmptySlot);

// Two bytes at least (checked for the list when the table is made).
constexpr std::size_t typeHash(std::string_view type) {
  const auto byte = [&](std::size_t i) {
    return static_cast<std::size_t>(static_cast<unsigned char>(type[i]));
  };
  return type.size() * 8 + byte(0) * 9 + byte(type.size() - 2) * 11 + byte(type.size() - 1) * 12;
}

constexpr std::array<std::uint8_t, kSlots> makeSlotTable() {
  std::array<std::uint8_t, kSlots> table{};
  for (auto& slot : table) slot = kEmptySlot;
  for (std::size_t i = 0; i < kTypes.size(); ++i) {
    if (kTypes[i].size() < 2) throw "a type of fewer than two bytes";
    std::size_t slot = typeHash(kTypes[i]) % kSlots;
    while (table[slot] != kEmptySlot) slot = (slot + 1) % kSlots;
    table[slot] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, kSlots> kSlotTable = makeSlotTable();

}  // namespace

std::span<const std::string_view> messageTypes() { return kTypes; }

std::string_view messageTypeLabel(std::size_t index) {
  return index < kTypes.size() ? kTypes[index] : "other";
}

std::size_t messageTypeIndex(std::string_view type) {
  if (type.size() < 2) return kTypes.size();
  for (std::size_t slot = typeHash(type) % kSlots;; slot = (slot + 1) % kSlots) {
    const std::uint8_t index = kSlotTable[slot];
    if (index == kEmptySlot) return kTypes.size();
    if (kTypes[index] == type) return index;
  }
}

std::size_t encodedMessageTypeIndex(std::string_view message) {
  // ..."type":"name"}
  if (message.size() < kTypeKey.size() + 3 || !message.ends_with("\"}")) return kTypes.size();
  const std::string_view body = message.substr(0, message.size() - 2);
  // memrchr rather than rfind: the library's search runs a word at a time.
  const void* found = ::memrchr(body.data(), '"', body.size());
  if (found == nullptr) return kTypes.size();
  const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - body.data());
  if (quote < kTypeKey.size() - 1) return kTypes.size();
  const std::size_t keyAt = quote + 1 - kTypeKey.size();
  if (body.substr(keyAt, kTypeKey.size()) != kTypeKey) return kTypes.size();
  return messageTypeIndex(body.substr(quote + 1));
}

}  // namespace quorlane::metrics
