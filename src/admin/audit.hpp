#pragma once
// The record of what the operators did: every admin login (and failed
// attempt), logout, moderation action, user deletion, publish and
// withdrawal, with the moment, the address it came from and what it was
// done to. Each entry is one log line and one row of the admin_audit table.
// No password, token or cookie ever goes in.

#include <memory>
#include <string>

#include "admin/serial_tasks.hpp"
#include "db/executor.hpp"
#include "db/store.hpp"
#include "http/router.hpp"

namespace quorlane::admin {

class AuditTrail {
 public:
  // Without a store or workers (an admin made for a test of its own), the
  // entries are only logged.
  AuditTrail(std::shared_ptr<db::Store> store, db::Executor* workers);

  // Logs the entry now and stores it on the workers, in the order recorded;
  // a store that fails is logged and the action stands. `address` is the
  // peer's "address:port"; the address alone is kept. Any thread.
  void record(std::string action, std::string address, std::string target, std::string detail = {}) const;

  // /api/admin/audit: {"entries":[newest first: id, at (RFC 3339), address,
  // action, target, detail], "page", "size", "total"}; `page` (from 1) and
  // `size` (1 to 500, default 50) from the query. A store that fails
  // answers 503 {"error":...}.
  void handleList(const http::Request& req, http::Respond respond) const;

 private:
  std::shared_ptr<db::Store> store_;
  db::Executor* workers_;
  std::shared_ptr<SerialTasks> writes_;  // null without workers
};

}  // namespace quorlane::admin
