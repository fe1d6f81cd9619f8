#include "handler/sessions.hpp"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "handler/account.hpp"
#include "handler/field_limits.hpp"
#include "handler/leave.hpp"
#include "handler/store_call.hpp"
#include "util/crypto.hpp"
#include "util/log.hpp"
#include "ws/close_code.hpp"

namespace quorlane::handler {

namespace {

const char* const kLogoutFailed = "退出失败：服务器存储错误";
const char* const kChangeFailed = "修改失败：服务器存储错误";
const char* const kNotLoggedIn = "未登录";
// Told to the connections whose session ended elsewhere, before they close.
const char* const kPasswordChangedElsewhere = "密码已修改，请重新登录";
const char* const kLoggedOutElsewhere = "登录已失效，请重新登录";
const char* const kAccountDeleted = "账号已被删除";

void logoutResult(Hub& hub, Client& c, bool success, std::string message) {
  hub.sendTo(c, "logout_result", {{"success", success}, {"message", std::move(message)}});
}

void changeResult(Hub& hub, Client& c, bool success, std::string message) {
  hub.sendTo(c, "change_password_result", {{"success", success}, {"message", std::move(message)}});
}

// Tells every other client of this instance that `ended` picks out why,
// and closes it.
void endOthers(Hub& hub, const Client& keep, const std::function<bool(const Client::Info&)>& ended,
               const char* message, std::uint16_t closeCode) {
  for (const auto& other : hub.clients()) {
    if (other.get() == &keep || other->ended() || !ended(other->info())) continue;
    hub.sendTo(*other, "error", {{"message", message}});
    other->end(closeCode);
  }
}

void clearSession(Client& c) {
  c.updateInfo([](Client::Info& info) {
    info.userID = 0;
    info.username.clear();
    info.nickname.clear();
    info.token.clear();
  });
}

}  // namespace

Task<void> handleLogout(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  auto info = c->info();
  // A token named ends that session (a lost device's, say); none named, the
  // connection's own.
  std::string token = util::str(payload, "token");
  if (token.empty()) token = info.token;
  if (token.empty()) {
    logoutResult(hub, *c, false, kNotLoggedIn);
    co_return;
  }
  const bool own = !info.token.empty() && util::constantTimeEqual(token, info.token);
  auto logout = [token](db::Store& s) { return s.logout(token); };
  auto ended = co_await onStore(hub, std::move(logout));
  if (!ended) {
    logDatabaseReason("Logout", ended.error());
    logoutResult(hub, *c, false, kLogoutFailed);
    co_return;
  }
  // The connection's own session may already have gone (a password changed
  // elsewhere): logging out of it still succeeds.
  if (!*ended && !own) {
    logoutResult(hub, *c, false, "无效的令牌");
    co_return;
  }
  if (own) {
    // A seat already held stays held: the player sits on as a guest would.
    clearSession(*c);
    spdlog::info("User logged out: {} ({})", info.username, c->id);
  }
  endOthers(
      hub, *c,
      [&](const Client::Info& i) { return !i.token.empty() && util::constantTimeEqual(i.token, token); },
      kLoggedOutElsewhere, ws::kCloseSessionEnded);
  logoutResult(hub, *c, true, "已退出登录");
}

Task<void> handleChangePassword(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  auto info = c->info();
  if (info.userID == 0) {
    changeResult(hub, *c, false, kNotLoggedIn);
    co_return;
  }
  std::string oldPassword = util::str(payload, "old_password");
  std::string newPassword = util::str(payload, "new_password");
  if (auto error = checkPasswordChange(oldPassword, newPassword, hub.fieldLimits)) {
    changeResult(hub, *c, false, std::move(error->message));
    co_return;
  }
  // The old password is a password check like a login's: a stolen session
  // must not turn into a way of guessing it at full speed.
  auto& throttle = hub.accountThrottle;
  const std::string from = c->addressKey();
  if (auto wait = throttle.admitPassword(info.username, from, AccountThrottle::Clock::now())) {
    changeResult(hub, *c, false, std::move(*wait));
    co_return;
  }
  auto change = [id = info.userID, oldPassword = std::move(oldPassword), newPassword = std::move(newPassword),
                 token = info.token](db::Store& s) {
    return s.changePassword(id, oldPassword, newPassword, token);
  };
  auto refused = co_await onStore(hub, std::move(change));
  throttle.settlePassword(info.username, from, throttleVerdict(refused ? &*refused : nullptr),
                          AccountThrottle::Clock::now());
  if (refused) {
    logDatabaseReason("Password change of " + info.username, *refused);
    changeResult(hub, *c, false, playerText(*refused, kChangeFailed));
    co_return;
  }
  spdlog::info("Password changed: {} ({})", info.username, c->id);
  // The store ended every other session of the account; the connections
  // that still use one are ended with it. Those sharing this connection's
  // own session keep it.
  endOthers(
      hub, *c,
      [&](const Client::Info& i) {
        return i.userID == info.userID && !util::constantTimeEqual(i.token, info.token);
      },
      kPasswordChangedElsewhere, ws::kCloseSessionEnded);
  changeResult(hub, *c, true, "密码已修改");
}

void endAccount(Hub& hub, std::int64_t userId, const std::string& username) {
  for (const auto& c : hub.clients()) {
    if (c->ended() || c->info().userID != userId) continue;
    // The seat goes first, as a leave would: once the connection is closed
    // a logged-in player's seat would otherwise wait for them to come back.
    leaveCurrentRoom(hub, *c);
    hub.sendTo(*c, "error", {{"message", kAccountDeleted}});
    c->end(ws::kCloseAccountDeleted);
  }
  if (username.empty()) return;
  // Seats of connections that dropped out earlier, kept for their return.
  // Bounded: a seat that would not go must not loop for ever.
  std::optional<room::SeatLocation> last;
  for (int i = 0; i < 64; ++i) {
    auto seat = hub.roomMgr->findRoomByUsername(username);
    if (!seat || (last && seat->roomID == last->roomID && seat->playerID == last->playerID)) break;
    vacateSeat(hub, seat->roomID, seat->playerID);
    last = seat;
  }
  spdlog::info("Account {} ({}) deleted: its connections and seats are gone", username, userId);
}

void registerSessionHandlers(Hub& hub) {
  hub.addWaitingHandler("logout", ClusterRoute::Home, handleLogout);
  hub.addWaitingHandler("change_password", ClusterRoute::Home, handleChangePassword);
}

}  // namespace quorlane::handler
