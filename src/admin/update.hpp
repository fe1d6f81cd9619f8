#pragma once
// Client update distribution: the check clients make, the package downloads,
// and the operators' publish, inspect and withdraw endpoints. The service
// shares nothing with the game; it works on its directory only.

#include <filesystem>
#include <memory>
#include <variant>

#include "admin/admin.hpp"
#include "admin/serial_tasks.hpp"
#include "admin/update_info.hpp"
#include "db/executor.hpp"
#include "http/router.hpp"

namespace quorlane::admin {

class UpdateService {
 public:
  // The directory's changes (a package taking its name with the record
  // that announces it, a withdrawal) run one at a time on `workers`.
  // Uploads are written in `incomingDir` until they are whole.
  // Publishes and withdrawals are recorded in `audit`, which must outlive
  // the service.
  UpdateService(std::filesystem::path updatesDir, std::filesystem::path incomingDir, db::Executor& workers,
                const AuditTrail* audit = nullptr);

  const std::filesystem::path& updatesDir() const { return updatesDir_; }

  http::Response handleUpdateCheck(const http::Request& req) const;
  http::Response handleGetUpdateInfo(const http::Request& req) const;
  void handleDeleteUpdate(const http::Request& req, http::Respond respond) const;
  // The package streams from the socket into its file; see publish.hpp.
  std::variant<http::Response, std::unique_ptr<http::BodyReader>> handlePublishUpdate(
      http::Request&& head) const;

 private:
  std::filesystem::path updatesDir_;
  std::filesystem::path incomingDir_;
  std::shared_ptr<SerialTasks> directoryChanges_;
  const AuditTrail* audit_;
};

// <dataDir>/updates, created with any missing parent (mode 0755) when
// absent; a failure to create it is left for the uploads to report.
std::filesystem::path initUpdatesDir(const std::filesystem::path& dataDir);

// <dataDir>/updates-incoming, where uploads and new records are written
// until they are whole: beside the updates directory, so that nothing
// half-written is ever listed or served, and on the same file system, so
// that a whole file takes its place with one rename. Created private to the
// server (mode 0700) when absent; what a crash left in it is removed.
std::filesystem::path initIncomingDir(const std::filesystem::path& dataDir);

// Adds the update routes; publish and delete are registered with the
// admin's guard for state changes (session, own origin, method), while the
// check, the downloads and update_info are public. Their directory work
// runs on the admin's workers.
std::shared_ptr<UpdateService> registerUpdateRoutes(http::Router& router, const Admin& admin,
                                                    const std::filesystem::path& dataDir);

}  // namespace quorlane::admin
