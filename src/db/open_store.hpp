#pragma once
// Choosing the account store's engine from the settings: PostgreSQL when a
// database URL is given, otherwise the SQLite file.

#include <memory>
#include <string>
#include <string_view>

#include "db/account_policy.hpp"
#include "db/store.hpp"

namespace quorlane::db {

struct StoreSettings {
  // A postgresql:// (or postgres://) URL: the accounts live on that server,
  // and the SQLite file is not opened. Empty: the SQLite file.
  std::string databaseUrl;
  // The SQLite file, made with its directories when missing.
  std::string sqlitePath;
  // The password hash's cost and the bounds on sessions.
  AccountPolicy policy;
};

// Opens the store and creates its tables when absent. The error is for the
// operator starting the server; it never contains the URL's password.
util::Result<std::shared_ptr<Store>> openStore(const StoreSettings& settings);

// The URL with its password - in the user part or as a password= parameter
// - shown as "***": a form that may be logged.
std::string maskedDatabaseUrl(std::string_view url);

}  // namespace quorlane::db
