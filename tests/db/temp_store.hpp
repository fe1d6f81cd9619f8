#pragma once
// A store on a fresh database file in its own temporary directory, plus a
// second, raw connection for looking at what the store actually wrote.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

#include <SQLiteCpp/SQLiteCpp.h>

#include "db/store.hpp"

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

class TempStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorlane-db-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    // Two missing levels: Init must create them.
    path = (dir / "nested" / "data" / "game.db").string();
    ASSERT_FALSE(store.Init(path).has_value());
  }

  void TearDown() override { std::filesystem::remove_all(dir); }

  SQLite::Database raw() const { return SQLite::Database(path, SQLite::OPEN_READWRITE); }

  User registered(const std::string& username, const std::string& password,
                  const std::string& nickname = "") {
    auto user = store.Register(username, password, nickname);
    EXPECT_TRUE(user.ok()) << (user.ok() ? "" : user.error().message);
    return user.ok() ? *user : User{};
  }

  LoginResult loggedIn(const std::string& username, const std::string& password) {
    auto login = store.Login(username, password);
    EXPECT_TRUE(login.ok()) << (login.ok() ? "" : login.error().message);
    return login.ok() ? *login : LoginResult{};
  }

  std::filesystem::path dir;
  std::string path;
  Store store;
};

}  // namespace quorlane::db::testing
