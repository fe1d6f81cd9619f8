#pragma once
// A store on a fresh database of either engine, plus a raw connection for
// looking at what the store actually wrote and for breaking the database
// the way an operator's mistake or a full disk would.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "db/postgres_store.hpp"
#include "db/sqlite_store.hpp"
#include "db/store.hpp"
#include "support/cheap_hashing.hpp"
#include "support/temp_dir.hpp"
#include "support/throwaway_postgres.hpp"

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
    case Code::Banned:
      return os << "Banned";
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

enum class Engine { Sqlite, Postgres };

inline std::string engineName(const ::testing::TestParamInfo<Engine>& info) {
  return info.param == Engine::Sqlite ? "Sqlite" : "Postgres";
}

// Names the engine in the test list instead of its bytes.
inline std::ostream& operator<<(std::ostream& os, Engine engine) {
  return os << (engine == Engine::Sqlite ? "Sqlite" : "Postgres");
}

// Rows of a raw query: every value as text, NULL as nullopt.
using RawRows = std::vector<std::vector<std::optional<std::string>>>;

// One fresh, empty database: stores opened on it, and raw SQL (the same
// text for both engines where they agree) to look at it or break it.
class TestDatabase {
 public:
  virtual ~TestDatabase() = default;
  // A store on this database, its tables created; its init's error if not.
  virtual util::Result<std::unique_ptr<Store>> open(const AccountPolicy& policy) = 0;
  util::Result<std::unique_ptr<Store>> open() { return open(quorlane::testing::cheapPolicy()); }
  // A store whose database cannot be reached, and its init's error.
  virtual std::pair<std::unique_ptr<Store>, util::MaybeError> openUnreachable() = 0;
  // Statements without results; a failure fails the test.
  virtual void exec(const std::string& sql) = 0;
  virtual RawRows rows(const std::string& sql) = 0;
  // Makes every row `event` ("INSERT", "UPDATE") on `table` fail with
  // `message`, as a trigger an operator added would, until lifted.
  virtual void veto(const std::string& table, const std::string& event, const std::string& message) = 0;
  virtual void liftVeto(const std::string& table, const std::string& event) = 0;

  // The only value of a one-row, one-column query.
  std::optional<std::string> value(const std::string& sql) {
    RawRows result = rows(sql);
    EXPECT_EQ(result.size(), 1u) << sql;
    return result.size() == 1 && result[0].size() == 1 ? result[0][0] : std::nullopt;
  }

 protected:
  static std::string vetoName(const std::string& table, const std::string& event) {
    std::string name = "veto_" + table + "_" + event;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
  }
};

class SqliteTestDatabase final : public TestDatabase {
 public:
  // Two missing levels: init must create them.
  SqliteTestDatabase() : path_((dir_.path() / "nested" / "data" / "game.db").string()) {}

  const std::string& path() const { return path_; }

  using TestDatabase::open;
  util::Result<std::unique_ptr<Store>> open(const AccountPolicy& policy) override {
    auto store = std::make_unique<SqliteStore>(policy);
    if (auto err = store->init(path_)) return *err;
    return std::unique_ptr<Store>(std::move(store));
  }

  // A regular file where the directory should be.
  std::pair<std::unique_ptr<Store>, util::MaybeError> openUnreachable() override {
    auto blocker = dir_.path() / "blocker";
    std::ofstream(blocker) << "not a directory";
    auto store = std::make_unique<SqliteStore>(quorlane::testing::cheapPolicy());
    auto error = store->init((blocker / "game.db").string());
    return {std::move(store), error};
  }

  void exec(const std::string& sql) override {
    try {
      raw().exec(sql);
    } catch (const std::exception& e) {
      ADD_FAILURE() << sql << ": " << e.what();
    }
  }

  RawRows rows(const std::string& sql) override {
    RawRows out;
    try {
      SQLite::Database db = raw();
      SQLite::Statement select(db, sql);
      while (select.executeStep()) {
        auto& row = out.emplace_back();
        for (int i = 0; i < select.getColumnCount(); ++i) {
          auto column = select.getColumn(i);
          row.push_back(column.isNull() ? std::nullopt : std::optional<std::string>(column.getString()));
        }
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << sql << ": " << e.what();
    }
    return out;
  }

  void veto(const std::string& table, const std::string& event, const std::string& message) override {
    exec("CREATE TRIGGER " + vetoName(table, event) + " BEFORE " + event + " ON " + table +
         " BEGIN SELECT RAISE(ABORT, '" + message + "'); END");
  }
  void liftVeto(const std::string& table, const std::string& event) override {
    exec("DROP TRIGGER " + vetoName(table, event));
  }

  SQLite::Database raw() const { return SQLite::Database(path_, SQLite::OPEN_READWRITE); }

 private:
  quorlane::testing::TempDir dir_{"quorlane-db"};
  std::string path_;
};

class PostgresTestDatabase final : public TestDatabase {
 public:
  explicit PostgresTestDatabase(std::string url) : url_(std::move(url)) {}

  const std::string& url() const { return url_; }

  using TestDatabase::open;
  util::Result<std::unique_ptr<Store>> open(const AccountPolicy& policy) override {
    auto store = std::make_unique<PostgresStore>(url_, policy);
    if (auto err = store->init()) return *err;
    return std::unique_ptr<Store>(std::move(store));
  }

  // A port of 127.0.0.1 where nothing listens (one just freed).
  std::pair<std::unique_ptr<Store>, util::MaybeError> openUnreachable() override {
    std::string url =
        "postgresql://postgres:" + std::string(quorlane::testing::ThrowawayPostgres::kPassword) +
        "@127.0.0.1:" + std::to_string(quorlane::testing::ThrowawayPostgres::freeLocalPort()) + "/quorlane";
    auto store = std::make_unique<PostgresStore>(url, quorlane::testing::cheapPolicy());
    auto error = store->init();
    return {std::move(store), error};
  }

  void exec(const std::string& sql) override {
    auto result = connection().runScript(sql.c_str());
    if (!result.ok()) ADD_FAILURE() << sql << ": " << result.error();
  }

  RawRows rows(const std::string& sql) override {
    RawRows out;
    auto result = connection().run(sql.c_str(), {}, db::pg::Retry::Never);
    if (!result.ok()) ADD_FAILURE() << sql << ": " << result.error();
    for (int r = 0; r < result.rows(); ++r) {
      auto& row = out.emplace_back();
      for (int c = 0; c < result.columns(); ++c) row.push_back(result.optionalText(r, c));
    }
    return out;
  }

  void veto(const std::string& table, const std::string& event, const std::string& message) override {
    std::string name = vetoName(table, event);
    exec("CREATE FUNCTION " + name + "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION '" +
         message + "'; END $$; CREATE TRIGGER " + name + " BEFORE " + event + " ON " + table +
         " FOR EACH ROW EXECUTE FUNCTION " + name + "()");
  }
  void liftVeto(const std::string& table, const std::string& event) override {
    std::string name = vetoName(table, event);
    exec("DROP TRIGGER " + name + " ON " + table + "; DROP FUNCTION " + name + "()");
  }

 private:
  db::pg::Connection& connection() {
    if (!raw_) {
      auto opened = db::pg::Connection::open(url_);
      EXPECT_TRUE(opened.ok()) << opened.error().message;
      raw_ = std::move(*opened);
    }
    return *raw_;
  }

  std::string url_;
  std::unique_ptr<db::pg::Connection> raw_;
};

// A fresh database of `engine`, or null with the reason it cannot be had.
inline std::unique_ptr<TestDatabase> makeTestDatabase(Engine engine, std::string& whyNot) {
  if (engine == Engine::Sqlite) return std::make_unique<SqliteTestDatabase>();
  auto* server = quorlane::testing::ThrowawayPostgres::shared(whyNot);
  if (server == nullptr) return nullptr;
  std::string url = server->freshDatabase();
  if (url.empty()) {
    whyNot = "no database on the throwaway server";
    return nullptr;
  }
  return std::make_unique<PostgresTestDatabase>(url);
}

// A store of one engine on a fresh database.
class EngineFixture : public ::testing::Test {
 protected:
  // With `policy`, the cheapest hash and the default session rules unless
  // the test sets others before.
  void openOn(Engine engine) {
    std::string whyNot;
    database_ = makeTestDatabase(engine, whyNot);
    if (database_ == nullptr) GTEST_SKIP() << "PostgreSQL unavailable: " << whyNot;
    auto opened = database_->open(policy_);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    store_ = std::move(*opened);
  }

  User registered(const std::string& username, const std::string& password,
                  const std::string& nickname = "") {
    auto user = store_->registerUser(username, password, nickname);
    EXPECT_TRUE(user.ok()) << user.error();
    return user.ok() ? *user : User{};
  }

  LoginResult loggedIn(const std::string& username, const std::string& password) {
    auto login = store_->login(username, password);
    EXPECT_TRUE(login.ok()) << login.error();
    return login.ok() ? *login : LoginResult{};
  }

  AccountPolicy policy_ = quorlane::testing::cheapPolicy();
  std::unique_ptr<TestDatabase> database_;
  std::unique_ptr<Store> store_;
};

// The tests every engine must pass alike, run once per engine.
class StoreTest : public EngineFixture, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override { openOn(GetParam()); }
};

}  // namespace quorlane::db::testing
