#include "handler/account.hpp"

#include <string>
#include <utility>

#include "handler/store_call.hpp"
#include "util/log.hpp"

namespace quorlane::handler {

namespace {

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
  auto passwordLogin = [username = util::str(payload, "username"),
                        password = util::str(payload, "password")](db::Store& s) { return s.Login(username, password); };
  auto login = co_await onStore(hub, std::move(passwordLogin));
  if (!login) co_return login.error();
  co_return LoginOutcome{std::move(login->token), std::move(login->user)};
}

}  // namespace

Task<void> handleRegister(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  auto registration = [username = util::str(payload, "username"), password = util::str(payload, "password"),
                       nickname = util::str(payload, "nickname")](db::Store& s) {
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
  std::string nickname = util::str(payload, "nickname");
  if (nickname.empty()) nickname = info.Nickname;
  std::string bio = util::str(payload, "bio");
  std::string avatar = util::str(payload, "avatar");
  // The answer repeats what was asked for whatever the store says: a failed
  // write shows up the next time the profile is read.
  auto update = [id = info.UserID, nickname, bio, avatar](db::Store& s) {
    return s.UpdateProfile(id, nickname, bio, avatar);
  };
  co_await onStore(hub, std::move(update));
  // A seat already held keeps the nickname it was taken with.
  c->updateInfo([&](Client::Info& i) { i.Nickname = nickname; });
  hub.sendTo(*c, "profile_updated", {{"success", true}, {"nickname", nickname}, {"bio", bio}, {"avatar", avatar}});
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
