#pragma once
// The server's admin API as the soak needs it: log in with the admin
// password, then read /api/admin/stats. Blocking calls, made only from the
// controlling process, never from an io thread.

#include <optional>
#include <string>

#include "util/json.hpp"
#include "ws_connection.hpp"

namespace quorlane::load {

class AdminClient {
 public:
  explicit AdminClient(Target target) : target_(std::move(target)) {}
  // True when the password was accepted and the session cookie kept.
  bool login(const std::string& password, std::string& problem);
  // {"active_rooms":..,"online_clients":..,"total_users":..}, or nothing.
  std::optional<util::Json> stats(std::string& problem);

 private:
  // Status and body of one request; -1 when the request failed.
  int request(const std::string& method, const std::string& path, const std::string& body,
              std::string& answer, std::string& problem);

  Target target_;
  std::string cookie_;
};

}  // namespace quorlane::load
