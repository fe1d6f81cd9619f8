#include "admin/audit.hpp"

#include <utility>

#include "admin/admin.hpp"
#include "admin/query_params.hpp"
#include "db/stored_time.hpp"
#include "db/user_query.hpp"
#include "util/log.hpp"

namespace quorlane::admin {

AuditTrail::AuditTrail(std::shared_ptr<db::Store> store, db::Executor* workers)
    : store_(std::move(store)),
      workers_(workers),
      writes_(workers != nullptr ? std::make_shared<SerialTasks>(*workers) : nullptr) {}

void AuditTrail::record(std::string action, std::string address, std::string target,
                        std::string detail) const {
  // "address:port" as the server records a peer: the port says nothing of
  // who it was.
  if (auto colon = address.rfind(':'); colon != std::string::npos) address.resize(colon);
  spdlog::info("Admin audit: {} {} from {}{}{}", action, target.empty() ? "-" : target, address,
               detail.empty() ? "" : ": ", detail);
  if (!writes_ || !store_) return;
  db::AuditEntry entry;
  entry.action = std::move(action);
  entry.address = std::move(address);
  entry.target = std::move(target);
  entry.detail = std::move(detail);
  writes_->post([store = store_, entry = std::move(entry)] {
    if (auto failed = store->recordAudit(entry)) {
      spdlog::warn("Admin audit entry {} not stored: {}", entry.action, failed->detail);
    }
  });
}

void AuditTrail::handleList(const http::Request& req, http::Respond respond) const {
  const std::int64_t page = std::max<std::int64_t>(queryNumber(req.query, "page", 1), 1);
  const std::int64_t size = db::pageSize(queryNumber(req.query, "size", 50));
  workers_->post([store = store_, page, size, respond = std::move(respond)] {
    auto found = store->listAudit(page, size);
    if (!found) {
      spdlog::warn("Admin audit not read: {}", found.error().detail);
      http::Response r = jsonAnswer({{"error", "audit unavailable"}});
      r.status = 503;
      respond(std::move(r));
      return;
    }
    util::Json entries = util::Json::array();
    for (const auto& e : found->entries) {
      entries.push_back({{"id", e.id},
                         {"at", db::storedTimeToRfc3339(e.at)},
                         {"address", e.address},
                         {"action", e.action},
                         {"target", e.target},
                         {"detail", e.detail}});
    }
    respond(jsonAnswer(
        {{"entries", std::move(entries)}, {"page", page}, {"size", size}, {"total", found->total}}));
  });
}

}  // namespace quorlane::admin
