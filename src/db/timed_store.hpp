#pragma once
// A store that times every call of the store it wraps, for the metrics'
// store latency histogram. The time is the call's own on its worker, not
// the wait in the workers' queue.

#include <memory>

#include "db/store.hpp"

namespace quorlane::db {

class TimedStore final : public Store {
 public:
  explicit TimedStore(std::shared_ptr<Store> inner);

  StoreResult<User> registerUser(std::string_view username, std::string_view password,
                                 std::string_view nickname) override;
  StoreResult<LoginResult> login(std::string_view username, std::string_view password) override;
  StoreResult<User> validateToken(std::string_view token) override;
  StoreResult<bool> logout(std::string_view token) override;
  MaybeStoreError changePassword(std::int64_t userId, std::string_view oldPassword,
                                 std::string_view newPassword, std::string_view keptToken) override;
  StoreResult<bool> updateProfile(std::int64_t userId, std::string_view nickname, std::string_view bio,
                                  std::string_view avatar) override;
  StoreResult<User> getProfile(std::string_view username) override;
  StoreResult<std::int64_t> countUsers() override;
  StoreResult<bool> answers() override;
  StoreResult<std::vector<UserListRow>> listUsers() override;
  StoreResult<std::optional<std::string>> deleteUser(std::int64_t userId) override;
  StoreResult<UserPage> findUsers(const UserQuery& query) override;
  StoreResult<std::optional<std::string>> setBanned(std::int64_t userId, bool banned) override;
  MaybeStoreError recordAudit(const AuditEntry& entry) override;
  StoreResult<AuditPage> listAudit(std::int64_t page, std::int64_t size) override;

 private:
  std::shared_ptr<Store> inner_;
};

}  // namespace quorlane::db
