#pragma once
// The account messages: sign up, log in (password or saved session token),
// edit one's own profile, read anybody's public profile. They call the
// account store, bind the account to the connection and answer.

#include <memory>
#include <string>
#include <string_view>

#include "handler/hub.hpp"

namespace quorlane::handler {

// The text for a refusal of the store; `databaseFailed` is this request's
// answer to a failure of the database.
std::string playerText(const db::StoreError& error, const char* databaseFailed);

// What a password or token check told the throttle: success (no refusal),
// a failure, or no verdict when the database itself failed.
AccountThrottle::Verdict throttleVerdict(const db::StoreError* refusal);

// A refusal the database caused leaves its reason in the log, where the
// operator can see it.
void logDatabaseReason(std::string_view request, const db::StoreError& error);

Task<void> handleRegister(Hub& hub, std::shared_ptr<Client> c, const Json& payload);
Task<void> handleLogin(Hub& hub, std::shared_ptr<Client> c, const Json& payload);
Task<void> handleUpdateProfile(Hub& hub, std::shared_ptr<Client> c, const Json& payload);
Task<void> handleGetProfile(Hub& hub, std::shared_ptr<Client> c, const Json& payload);

// "register", "login", "update_profile" and "get_profile".
void registerAccountHandlers(Hub& hub);

}  // namespace quorlane::handler
