#pragma once
// The operators' moderation API, each route a JSON POST behind the admin
// session and the same-origin rules, each action recorded in the audit:
//
//   /api/admin/kick      {"connection_id"} or {"user_id"}, optional "reason"
//   /api/admin/end_room  {"room_id"}, optional "message"
//   /api/admin/ban       {"id"}   /api/admin/unban {"id"}
//   /api/admin/notice    {"message"}, optional "room_id" (else everyone)
//
// Every answer has `ok`; a refusal adds `message`, a success what it
// reached (closed, players, sent). Plus the audit's list, /api/admin/audit.

#include <memory>

#include "admin/admin.hpp"
#include "http/router.hpp"

namespace quorlane::admin {

// The longest notice or reason, in bytes of UTF-8.
inline constexpr std::size_t kNoticeBytesLimit = 1000;

void registerModerationRoutes(http::Router& router, const std::shared_ptr<Admin>& admin);

}  // namespace quorlane::admin
