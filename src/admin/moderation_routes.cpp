#include "admin/moderation_routes.hpp"

#include <string>
#include <utility>

#include "util/log.hpp"

namespace quorlane::admin {
namespace {

const char* const kRoomClosed = "房间已被管理员关闭";

http::Response refused(const char* message) { return jsonAnswer({{"ok", false}, {"message", message}}); }

// The operator's own text is repeated to every player it reaches: bounded.
std::optional<http::Response> checkText(const std::string& text) {
  if (text.size() > kNoticeBytesLimit) return refused("内容过长");
  return std::nullopt;
}

http::Response handleKick(const Admin& a, const http::Request& req) {
  const util::Json body = util::decode(req.body);
  const std::string reason = util::str(body, "reason");
  if (auto bad = checkText(reason)) return *bad;
  const auto& m = a.moderation();
  const std::string connection = util::str(body, "connection_id");
  if (!connection.empty()) {
    if (!m.kickConnection || !m.kickConnection(connection, reason)) return refused("连接不存在");
    a.audit().record("kick", req.remoteAddress, "connection " + connection, reason);
    return jsonAnswer({{"ok", true}, {"closed", 1}});
  }
  const std::int64_t user = util::num(body, "user_id");
  if (user <= 0) return refused("缺少参数");
  const std::size_t closed = m.kickAccount ? m.kickAccount(user, reason) : 0;
  a.audit().record("kick", req.remoteAddress, "user " + std::to_string(user),
                   reason.empty() ? std::to_string(closed) + " closed" : reason);
  return jsonAnswer({{"ok", true}, {"closed", closed}});
}

http::Response handleEndRoom(const Admin& a, const http::Request& req) {
  const util::Json body = util::decode(req.body);
  const std::string roomID = util::str(body, "room_id");
  std::string message = util::str(body, "message");
  if (auto bad = checkText(message)) return *bad;
  if (message.empty()) message = kRoomClosed;
  const auto& m = a.moderation();
  auto players = roomID.empty() || !m.endRoom ? std::nullopt : m.endRoom(roomID, message);
  if (!players) return refused("房间不存在");
  a.audit().record("end_room", req.remoteAddress, "room " + roomID, message);
  return jsonAnswer({{"ok", true}, {"players", *players}});
}

http::Response handleNotice(const Admin& a, const http::Request& req) {
  const util::Json body = util::decode(req.body);
  const std::string roomID = util::str(body, "room_id");
  const std::string message = util::str(body, "message");
  if (message.empty()) return refused("请输入通知内容");
  if (auto bad = checkText(message)) return *bad;
  const auto& m = a.moderation();
  auto sent = m.notice ? m.notice(roomID, message) : std::nullopt;
  if (!sent) return refused("房间不存在");
  a.audit().record("notice", req.remoteAddress, roomID.empty() ? "all" : "room " + roomID, message);
  return jsonAnswer({{"ok", true}, {"sent", *sent}});
}

// On a worker: the store first, then the live connections.
void handleBan(const std::shared_ptr<Admin>& a, const http::Request& req, bool banned,
               http::Respond respond) {
  const std::int64_t id = util::num(util::decode(req.body), "id");
  a->workers().post([a, id, banned, from = req.remoteAddress, respond = std::move(respond)] {
    auto changed = a->store()->setBanned(id, banned);
    if (!changed) {
      spdlog::warn("Ban of user {} not written: {}", id, changed.error().detail);
      respond(refused("服务器存储错误"));
      return;
    }
    if (!*changed) {
      respond(refused("用户不存在"));
      return;
    }
    std::size_t closed = 0;
    if (banned && a->moderation().endBannedAccount) closed = a->moderation().endBannedAccount(id);
    a->audit().record(banned ? "ban" : "unban", from, userTarget(id, **changed),
                      banned ? std::to_string(closed) + " closed" : "");
    util::Json answer = {{"ok", true}};
    if (banned) answer["closed"] = closed;
    respond(jsonAnswer(answer));
  });
}

}  // namespace

void registerModerationRoutes(http::Router& router, const std::shared_ptr<Admin>& admin) {
  const ChangeRules json{"POST", "application/json"};
  auto guarded = [&](const char* path, http::Response (*handle)(const Admin&, const http::Request&)) {
    router.handle(path, [admin, handle](const http::Request& req) { return handle(*admin, req); },
                  {.guard = admin->changeGuard(true, json)});
  };
  guarded("/api/admin/kick", handleKick);
  guarded("/api/admin/end_room", handleEndRoom);
  guarded("/api/admin/notice", handleNotice);
  for (bool banned : {true, false}) {
    router.handleAsync(banned ? "/api/admin/ban" : "/api/admin/unban",
                       [admin, banned](http::Request&& req, http::Respond respond) {
                         handleBan(admin, req, banned, std::move(respond));
                       },
                       {.guard = admin->changeGuard(true, json)});
  }
  router.handleAsync("/api/admin/audit",
                     [admin](http::Request&& req, http::Respond respond) {
                       admin->audit().handleList(req, std::move(respond));
                     },
                     {.guard = admin->authWrap()});
}

}  // namespace quorlane::admin
