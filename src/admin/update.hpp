#pragma once
// Client update distribution: the check clients make, the package downloads,
// and the operators' publish, inspect and withdraw endpoints. The service
// shares nothing with the game; it works on its directory only.

#include <filesystem>
#include <memory>
#include <variant>

#include "admin/admin.hpp"
#include "admin/update_info.hpp"
#include "http/router.hpp"

namespace quorlane::admin {

class UpdateService {
 public:
  explicit UpdateService(std::filesystem::path updatesDir);

  const std::filesystem::path& updatesDir() const { return updatesDir_; }

  http::Response handleUpdateCheck(const http::Request& req) const;
  http::Response handleGetUpdateInfo(const http::Request& req) const;
  http::Response handleDeleteUpdate(const http::Request& req) const;
  // The package streams from the socket into its file; see publish.hpp.
  std::variant<http::Response, std::unique_ptr<http::BodyReader>> handlePublishUpdate(
      http::Request&& head) const;

 private:
  std::filesystem::path updatesDir_;
};

// <dataDir>/updates, created with any missing parent (mode 0755) when
// absent; a failure to create it is left for the uploads to report.
std::filesystem::path initUpdatesDir(const std::filesystem::path& dataDir);

// Adds the update routes; publish and delete sit behind the admin's session
// guard.
std::shared_ptr<UpdateService> RegisterUpdateRoutes(http::Router& router, const Admin& admin,
                                                    const std::filesystem::path& dataDir);

}  // namespace quorlane::admin
