#pragma once
// A store on a fresh database file in its own temporary directory, plus a
// second, raw connection for looking at what the store actually wrote.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <SQLiteCpp/SQLiteCpp.h>

#include "db/store.hpp"

namespace quorlane::db {

// Names the codes in the tests' failure messages.
inline std::ostream& operator<<(std::ostream& os, StoreError::Code code) {
  using Code = StoreError::Code;
  switch (code) {
    case Code::InvalidCredentials:
      return os << "InvalidCredentials";
    case Code::UsernameTaken:
      return os << "UsernameTaken";
    case Code::UserNotFound:
      return os << "UserNotFound";
    case Code::WrongPassword:
      return os << "WrongPassword";
    case Code::InvalidToken:
      return os << "InvalidToken";
    case Code::DatabaseFailure:
      return os << "DatabaseFailure";
  }
  return os << "code " << static_cast<int>(code);
}

inline std::ostream& operator<<(std::ostream& os, const StoreError& error) {
  return os << error.code << " (" << error.detail << ")";
}

}  // namespace quorlane::db

namespace quorlane::db::testing {

// True when `text` has the length of `shape` and a digit wherever `shape`
// has '9', the same character everywhere else.
inline bool hasShape(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '9' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

// The failure of a store call, or nothing when it succeeded.
template <class T>
MaybeStoreError errorOf(const StoreResult<T>& result) {
  if (result.ok()) return std::nullopt;
  return result.error();
}

class TempStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorlane-db-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Two missing levels: init must create them.
    path_ = (dir_ / "nested" / "data" / "game.db").string();
    ASSERT_FALSE(store_.init(path_).has_value());
  }

  void TearDown() override { std::filesystem::remove_all(dir_); }

  SQLite::Database raw() const { return SQLite::Database(path_, SQLite::OPEN_READWRITE); }

  User registered(const std::string& username, const std::string& password,
                  const std::string& nickname = "") {
    auto user = store_.registerUser(username, password, nickname);
    EXPECT_TRUE(user.ok()) << user.error();
    return user.ok() ? *user : User{};
  }

  LoginResult loggedIn(const std::string& username, const std::string& password) {
    auto login = store_.login(username, password);
    EXPECT_TRUE(login.ok()) << login.error();
    return login.ok() ? *login : LoginResult{};
  }

  std::filesystem::path dir_;
  std::string path_;
  Store store_;
};

}  // namespace quorlane::db::testing
