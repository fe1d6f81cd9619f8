#pragma once
// Ending login sessions: "logout", "change_password", and the end of an
// account's live connections when the administrators delete it.
//
// A session that ends while other connections of this instance still use
// it ends for them too: they are told with an "error" and closed, so that
// a password changed after a device was lost really locks that device out.

#include <cstdint>
#include <memory>
#include <string>

#include "handler/hub.hpp"

namespace quorlane::handler {

Task<void> handleLogout(Hub& hub, std::shared_ptr<Client> c, const Json& payload);
Task<void> handleChangePassword(Hub& hub, std::shared_ptr<Client> c, const Json& payload);

// "logout" and "change_password".
void registerSessionHandlers(Hub& hub);

// The account was deleted: every connection of this instance logged in as
// it gives up its seat as a leave would, is told with an "error" and is
// closed (ws::kCloseAccountDeleted); seats still held under its username
// by connections that dropped out are given up too, so that nobody who
// registers the name again finds them. Any thread; no room or match lock
// held.
void endAccount(Hub& hub, std::int64_t userId, const std::string& username);

}  // namespace quorlane::handler
