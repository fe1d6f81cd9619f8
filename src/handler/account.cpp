#include "handler/account.hpp"

#include <string>
#include <utility>

#include "handler/field_limits.hpp"
#include "handler/store_call.hpp"
#include "util/log.hpp"

namespace quorlane::handler {

namespace {

// The store's own failure texts are the database's, not for players.
const char* const kUpdateFailed = "更新失败";

// A login by token answers with the token it was given; a password login
// with the new session's.
struct LoginOutcome {
  std::string token;
  db::User user;
};

Task<util::Result<LoginOutcome>> logIn(Hub& hub, const Json& payload) {
  std::string token = util::str(payload, "token");
  if (!token.empty()) {
    // A token wins over a password sent with it.
    auto validate = [token](db::Store& s) { return s.ValidateToken(token); };
    auto user = co_await onStore(hub, std::move(validate));
    if (!user) co_return user.error();
    co_return LoginOutcome{std::move(token), std::move(*user)};
  }
  std::string username = util::str(payload, "username");
  std::string password = util::str(payload, "password");
  // Refused before the store: no hashing of a huge password, no lookup of a
  // name no account can have.
  if (auto error = checkLogin(username, password, hub.fieldLimits)) co_return *error;
  auto passwordLogin = [username = std::move(username), password = std::move(password)](db::Store& s) {
    return s.Login(username, password);
  };
  auto login = co_await onStore(hub, std::move(passwordLogin));
  if (!login) co_return login.error();
  co_return LoginOutcome{std::move(login->token), std::move(login->user)};
}

}  // namespace

Task<void> handleRegister(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  std::string username = util::str(payload, "username");
  std::string password = util::str(payload, "password");
  std::string nickname = util::str(payload, "nickname");
  if (auto error = checkRegistration(username, password, nickname, hub.fieldLimits)) {
    hub.sendTo(*c, "register_result", {{"success", false}, {"message", error->message}});
    co_return;
  }
  auto registration = [username = std::move(username), password = std::move(password),
                       nickname = std::move(nickname)](db::Store& s) {
    return s.Register(username, password, nickname);
  };
  auto user = co_await onStore(hub, std::move(registration));
  if (!user) {
    hub.sendTo(*c, "register_result", {{"success", false}, {"message", user.error().message}});
    co_return;
  }
  // Registering does not log the connection in.
  hub.sendTo(*c, "register_result",
             {{"success", true}, {"message", "注册成功"}, {"username", user->Username}, {"nickname", user->Nickname}});
}

Task<void> handleLogin(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  auto outcome = co_await logIn(hub, payload);
  if (!outcome) {
    // The session fields stay as they were.
    hub.sendTo(*c, "login_result", {{"success", false}, {"message", outcome.error().message}});
    co_return;
  }
  const db::User& user = outcome->user;
  c->updateInfo([&](Client::Info& info) {
    info.UserID = user.ID;
    info.Username = user.Username;
    info.Nickname = user.Nickname;
    info.Token = outcome->token;
    if (util::hasString(payload, "version")) info.Version = util::str(payload, "version");
  });
  spdlog::info("User logged in: {} ({})", user.Username, c->ID);

  Json reply = {{"success", true},       {"token", outcome->token}, {"username", user.Username},
                {"nickname", user.Nickname}, {"avatar", user.Avatar},   {"bio", user.Bio}};
  // A seat still held under this account (typically from before a dropped
  // connection): the client offers to take it back.
  if (auto seat = hub.RoomMgr->FindRoomByUsername(user.Username)) {
    reply["active_room"] = seat->RoomID;
    reply["active_player_id"] = seat->PlayerID;
  }
  hub.sendTo(*c, "login_result", reply);
}

Task<void> handleUpdateProfile(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  auto info = c->info();
  if (info.UserID == 0) {
    hub.sendTo(*c, "error", {{"message", "未登录"}});
    co_return;
  }
  std::string sentNickname = util::str(payload, "nickname");
  std::string nickname = sentNickname.empty() ? info.Nickname : sentNickname;
  std::string bio = util::str(payload, "bio");
  std::string avatar = util::str(payload, "avatar");
  // Both answers repeat the three values asked for; a refusal adds why and
  // leaves the connection's nickname as it was.
  Json reply = {{"nickname", nickname}, {"bio", bio}, {"avatar", avatar}};
  auto refuse = [&](std::string message) {
    reply["success"] = false;
    reply["message"] = std::move(message);
    hub.sendTo(*c, "profile_updated", reply);
  };
  // The session's own nickname is not the client's to answer for: only a
  // nickname that was sent is checked.
  if (auto error = checkProfile(sentNickname, bio, avatar, hub.fieldLimits)) {
    refuse(std::move(error->message));
    co_return;
  }
  auto update = [id = info.UserID, nickname, bio, avatar](db::Store& s) {
    return s.UpdateProfile(id, nickname, bio, avatar);
  };
  auto written = co_await onStore(hub, std::move(update));
  if (!written || !*written) {
    // No row written: the database failed, or the account was deleted while
    // this connection stayed logged in.
    spdlog::info("Profile of user {} not updated: {}", info.UserID,
                 written ? "no such account" : written.error().message);
    refuse(kUpdateFailed);
    co_return;
  }
  // A seat already held keeps the nickname it was taken with.
  c->updateInfo([&](Client::Info& i) { i.Nickname = nickname; });
  reply["success"] = true;
  hub.sendTo(*c, "profile_updated", reply);
}

Task<void> handleGetProfile(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  auto lookup = [username = util::str(payload, "username")](db::Store& s) { return s.GetProfile(username); };
  auto user = co_await onStore(hub, std::move(lookup));
  if (!user) {
    hub.sendTo(*c, "profile_info", {{"success", false}});
    co_return;
  }
  hub.sendTo(*c, "profile_info", {{"success", true},
                                  {"username", user->Username},
                                  {"nickname", user->Nickname},
                                  {"bio", user->Bio},
                                  {"avatar", user->Avatar}});
}

void registerAccountHandlers(Hub& hub) {
  hub.addHandler("register", handleRegister);
  hub.addHandler("login", handleLogin);
  hub.addHandler("update_profile", handleUpdateProfile);
  hub.addHandler("get_profile", handleGetProfile);
}

}  // namespace quorlane::handler
