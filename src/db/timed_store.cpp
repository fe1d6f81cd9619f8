#include "db/timed_store.hpp"

#include <chrono>
#include <utility>

#include "metrics/counters.hpp"

namespace quorlane::db {

namespace {

using metrics::StoreOperation;

// The deduced return type lets one helper serve both StoreResult and MaybeStoreError; a call
// returning void would not compile.
template <class Call>
auto timed(StoreOperation op, Call&& call) {
  // Monotonic, so a wall-clock adjustment during the call cannot produce a negative duration.
  const auto start = std::chrono::steady_clock::now();
  auto result = std::forward<Call>(call)();
  // Runs whatever the result holds, but a call that throws leaves before this line and records no
  // sample.
  metrics::observeStoreCall(op, std::chrono::steady_clock::now() - start);
  return result;
}

}  // namespace

// Must not be null: the methods dereference it unchecked.
TimedStore::TimedStore(std::shared_ptr<Store> inner) : inner_(std::move(inner)) {}

StoreResult<User> TimedStore::registerUser(std::string_view username, std::string_view password,
                                           std::string_view nickname) {
  // Capturing by reference is enough because timed runs the lambda before returning, while the
  // arguments are still alive.
  return timed(StoreOperation::Register, [&] { return inner_->registerUser(username, password, nickname); });
}

StoreResult<LoginResult> TimedStore::login(std::string_view username, std::string_view password) {
  return timed(StoreOperation::Login, [&] { return inner_->login(username, password); });
}

StoreResult<User> TimedStore::validateToken(std::string_view token) {
  return timed(StoreOperation::ValidateToken, [&] { return inner_->validateToken(token); });
}

StoreResult<bool> TimedStore::logout(std::string_view token) {
  return timed(StoreOperation::Logout, [&] { return inner_->logout(token); });
}

MaybeStoreError TimedStore::changePassword(std::int64_t userId, std::string_view oldPassword,
                                           std::string_view newPassword, std::string_view keptToken) {
  return timed(StoreOperation::ChangePassword,
               [&] { return inner_->changePassword(userId, oldPassword, newPassword, keptToken); });
}

StoreResult<bool> TimedStore::updateProfile(std::int64_t userId, std::string_view nickname,
                                            std::string_view bio, std::string_view avatar) {
  return timed(StoreOperation::UpdateProfile,
               [&] { return inner_->updateProfile(userId, nickname, bio, avatar); });
}

StoreResult<User> TimedStore::getProfile(std::string_view username) {
  return timed(StoreOperation::GetProfile, [&] { return inner_->getProfile(username); });
}

StoreResult<std::int64_t> TimedStore::countUsers() {
  return timed(StoreOperation::CountUsers, [&] { return inner_->countUsers(); });
}

StoreResult<bool> TimedStore::answers() {
  // Counted as HealthCheck, the one label that differs from its method's name.
  return timed(StoreOperation::HealthCheck, [&] { return inner_->answers(); });
}

StoreResult<std::vector<UserListRow>> TimedStore::listUsers() {
  return timed(StoreOperation::ListUsers, [&] { return inner_->listUsers(); });
}

StoreResult<std::optional<std::string>> TimedStore::deleteUser(std::int64_t userId) {
  return timed(StoreOperation::DeleteUser, [&] { return inner_->deleteUser(userId); });
}

StoreResult<UserPage> TimedStore::findUsers(const UserQuery& query) {
  return timed(StoreOperation::ListUsers, [&] { return inner_->findUsers(query); });
}

StoreResult<std::optional<std::string>> TimedStore::setBanned(std::int64_t userId, bool banned) {
  return timed(StoreOperation::SetBanned, [&] { return inner_->setBanned(userId, banned); });
}

MaybeStoreError TimedStore::recordAudit(const AuditEntry& entry) {
  return timed(StoreOperation::RecordAudit, [&] { return inner_->recordAudit(entry); });
}

StoreResult<AuditPage> TimedStore::listAudit(std::int64_t page, std::int64_t size) {
  return timed(StoreOperation::ListAudit, [&] { return inner_->listAudit(page, size); });
}

}  // namespace quorlane::db
