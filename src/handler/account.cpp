#include "handler/account.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "handler/cluster_bridge.hpp"
#include "handler/field_limits.hpp"
#include "handler/store_call.hpp"
#include "util/log.hpp"

namespace quorlane::handler {

namespace {

// What players are told when the database itself failed. Its own words may
// name files, tables and columns: they go to the log instead.
const char* const kRegisterFailed = "注册失败：服务器存储错误";
const char* const kLoginFailed = "登录失败：服务器存储错误";
const char* const kUpdateFailed = "更新失败";

template <class T>
AccountThrottle::Verdict verdictOf(const db::StoreResult<T>& outcome) {
  return throttleVerdict(outcome ? nullptr : &outcome.error());
}

// A login by token answers with the token it was given; a password login
// with the new session's.
struct LoginOutcome {
  std::string token;
  db::User user;
};

Task<util::Result<LoginOutcome>> logIn(Hub& hub, const Json& payload, std::string from) {
  auto& throttle = hub.accountThrottle;
  std::string token = util::str(payload, "token");
  if (!token.empty()) {
    // A token wins over a password sent with it.
    if (auto refusal = throttle.admitToken(from, AccountThrottle::Clock::now()))
      co_return util::makeError(*refusal);
    auto validate = [token](db::Store& s) { return s.validateToken(token); };
    auto user = co_await onStore(hub, std::move(validate));
    throttle.settleToken(from, verdictOf(user), AccountThrottle::Clock::now());
    if (!user) {
      logDatabaseReason("Token login", user.error());
      co_return util::makeError(playerText(user.error(), kLoginFailed));
    }
    co_return LoginOutcome{std::move(token), std::move(*user)};
  }
  std::string username = util::str(payload, "username");
  std::string password = util::str(payload, "password");
  // Refused before the store: no hashing of a huge password, no lookup of a
  // name no account can have.
  if (auto error = checkLogin(username, password, hub.fieldLimits)) co_return *error;
  if (auto refusal = throttle.admitPassword(username, from, AccountThrottle::Clock::now())) {
    co_return util::makeError(*refusal);
  }
  auto passwordLogin = [username, password = std::move(password)](db::Store& s) {
    return s.login(username, password);
  };
  auto login = co_await onStore(hub, std::move(passwordLogin));
  throttle.settlePassword(username, from, verdictOf(login), AccountThrottle::Clock::now());
  if (!login) {
    logDatabaseReason("Login of " + username, login.error());
    co_return util::makeError(playerText(login.error(), kLoginFailed));
  }
  co_return LoginOutcome{std::move(login->token), std::move(login->user)};
}

}  // namespace

AccountThrottle::Verdict throttleVerdict(const db::StoreError* refusal) {
  if (refusal == nullptr) return AccountThrottle::Verdict::Success;
  // A failure of the database says nothing about the password; a ban is
  // only told once the password or token was right, so it is no failed
  // guess.
  using Code = db::StoreError::Code;
  if (refusal->code == Code::DatabaseFailure) return AccountThrottle::Verdict::NoVerdict;
  return refusal->code == Code::Banned ? AccountThrottle::Verdict::Success
                                       : AccountThrottle::Verdict::Failure;
}

std::string playerText(const db::StoreError& error, const char* databaseFailed) {
  using Code = db::StoreError::Code;
  switch (error.code) {
    case Code::InvalidCredentials:
      return "用户名至少2位，密码至少4位";
    case Code::UsernameTaken:
      return "用户名已存在";
    case Code::UserNotFound:
      return "用户不存在";
    case Code::WrongPassword:
      return "密码错误";
    case Code::InvalidToken:
      return "无效的令牌";
    case Code::Banned:
      return "账号已被封禁";
    case Code::DatabaseFailure:
      return databaseFailed;
  }
  return databaseFailed;
}

void logDatabaseReason(std::string_view request, const db::StoreError& error) {
  if (!error.detail.empty()) spdlog::warn("{} failed in the database: {}", request, error.detail);
}

Task<void> handleRegister(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  std::string username = util::str(payload, "username");
  std::string password = util::str(payload, "password");
  std::string nickname = util::str(payload, "nickname");
  if (auto error = checkRegistration(username, password, nickname, hub.fieldLimits)) {
    hub.sendTo(*c, "register_result", {{"success", false}, {"message", error->message}});
    co_return;
  }
  if (auto refusal = hub.accountThrottle.admitRegistration(c->addressKey(), AccountThrottle::Clock::now())) {
    hub.sendTo(*c, "register_result", {{"success", false}, {"message", *refusal}});
    co_return;
  }
  auto registration = [username, password = std::move(password), nickname = std::move(nickname)](
                          db::Store& s) { return s.registerUser(username, password, nickname); };
  auto user = co_await onStore(hub, std::move(registration));
  if (!user) {
    logDatabaseReason("Registration of " + username, user.error());
    hub.sendTo(*c, "register_result",
               {{"success", false}, {"message", playerText(user.error(), kRegisterFailed)}});
    co_return;
  }
  // Registering does not log the connection in.
  hub.sendTo(*c, "register_result",
             {{"success", true},
              {"message", "注册成功"},
              {"username", user->username},
              {"nickname", user->nickname}});
}

Task<void> handleLogin(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  auto outcome = co_await logIn(hub, payload, c->addressKey());
  if (!outcome) {
    // The session fields stay as they were.
    hub.sendTo(*c, "login_result", {{"success", false}, {"message", outcome.error().message}});
    co_return;
  }
  const db::User& user = outcome->user;
  c->updateInfo([&](Client::Info& info) {
    info.userID = user.id;
    info.username = user.username;
    info.nickname = user.nickname;
    info.token = outcome->token;
    if (util::hasString(payload, "version")) info.version = util::str(payload, "version");
  });
  spdlog::info("User logged in: {} ({})", user.username, c->id);

  Json reply = {{"success", true},           {"token", outcome->token}, {"username", user.username},
                {"nickname", user.nickname}, {"avatar", user.avatar},   {"bio", user.bio}};
  // A seat still held under this account (typically from before a dropped
  // connection): the client offers to take it back.
  auto seat = hub.roomMgr->findRoomByUsername(user.username);
  if (auto* cluster = hub.cluster(); !seat && cluster != nullptr) {
    auto lookup = [cluster, username = user.username] { return cluster->findRemoteSeat(username); };
    // Redis not answering in time: the login goes on without the offer.
    auto found = co_await cluster->reads().read("a seat elsewhere", kClusterReadBound, std::move(lookup));
    if (found) seat = std::move(*found);
  }
  if (seat) {
    reply["active_room"] = seat->roomID;
    reply["active_player_id"] = seat->playerID;
  }
  hub.sendTo(*c, "login_result", reply);
}

Task<void> handleUpdateProfile(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  auto info = c->info();
  if (info.userID == 0) {
    hub.sendTo(*c, "error", {{"message", "未登录"}});
    co_return;
  }
  std::string sentNickname = util::str(payload, "nickname");
  std::string nickname = sentNickname.empty() ? info.nickname : sentNickname;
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
  auto update = [id = info.userID, nickname, bio, avatar](db::Store& s) {
    return s.updateProfile(id, nickname, bio, avatar);
  };
  auto written = co_await onStore(hub, std::move(update));
  if (!written || !*written) {
    // No row written: the database failed, or the account was deleted while
    // this connection stayed logged in.
    spdlog::info("Profile of user {} not updated: {}", info.userID,
                 written ? "no such account" : written.error().detail);
    refuse(kUpdateFailed);
    co_return;
  }
  // A seat already held keeps the nickname it was taken with.
  c->updateInfo([&](Client::Info& i) { i.nickname = nickname; });
  reply["success"] = true;
  hub.sendTo(*c, "profile_updated", reply);
}

Task<void> handleGetProfile(Hub& hub, std::shared_ptr<Client> c, const Json& payload) {
  auto lookup = [username = util::str(payload, "username")](db::Store& s) { return s.getProfile(username); };
  auto user = co_await onStore(hub, std::move(lookup));
  if (!user) {
    logDatabaseReason("Profile lookup", user.error());
    hub.sendTo(*c, "profile_info", {{"success", false}});
    co_return;
  }
  hub.sendTo(*c, "profile_info",
             {{"success", true},
              {"username", user->username},
              {"nickname", user->nickname},
              {"bio", user->bio},
              {"avatar", user->avatar}});
}

void registerAccountHandlers(Hub& hub) {
  hub.addWaitingHandler("register", ClusterRoute::Home, handleRegister);
  hub.addWaitingHandler("login", ClusterRoute::Home, handleLogin);
  hub.addWaitingHandler("update_profile", ClusterRoute::Home, handleUpdateProfile);
  hub.addWaitingHandler("get_profile", ClusterRoute::Home, handleGetProfile);
}

}  // namespace quorlane::handler
