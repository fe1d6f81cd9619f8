// Picking the engine from the settings, and keeping the URL's password out
// of everything that may be logged.

#include <filesystem>

#include "db/open_store.hpp"
#include "temp_store.hpp"

namespace quorlane::db::testing {
namespace {

TEST(DatabaseUrl, MaskedFormHidesEveryPassword) {
  struct Case {
    std::string url, masked;
  };
  const Case cases[] = {
      {"postgresql://quorlane:s3cret@db.example:5432/game", "postgresql://quorlane:***@db.example:5432/game"},
      {"postgres://quorlane:s3cret@db/game", "postgres://quorlane:***@db/game"},
      // The last '@' of the user part ends it: '@' may stand unescaped in a password.
      {"postgresql://u:p@ss@db/game", "postgresql://u:***@db/game"},
      {"postgresql://u:p:w@db/game", "postgresql://u:***@db/game"},
      {"postgresql://quorlane@db/game?sslmode=require&password=s3cret&connect_timeout=5",
       "postgresql://quorlane@db/game?sslmode=require&password=***&connect_timeout=5"},
      {"postgresql://u:a@h/g?password=b", "postgresql://u:***@h/g?password=***"},
      // A raw '/', '?' or '#' in the password does not end the user part
      // early, nor does a password in the query behind a stray '@'.
      {"postgresql://u:pa/ss@db/game", "postgresql://u:***@db/game"},
      {"postgresql://u:pa?ss@db/game", "postgresql://u:***@db/game"},
      {"postgresql://u:pa#ss@db:5432/game", "postgresql://u:***@db:5432/game"},
      {"postgresql://u:a/b?c#d@e@db/game?password=x", "postgresql://u:***@db/game?password=***"},
      {"postgresql://db/game?password=s3cret&application_name=a@b",
       "postgresql://db/game?password=***&application_name=a@b"},
      // Nothing secret: unchanged, a ':' of the host part included.
      {"postgresql://quorlane@db:5432/game", "postgresql://quorlane@db:5432/game"},
      {"postgresql:///game?host=/run/postgresql", "postgresql:///game?host=/run/postgresql"},
      {"postgresql://db/game?x=1#password=kept", "postgresql://db/game?x=1#password=kept"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskedDatabaseUrl(c.url), c.masked) << c.url;
}

TEST(OpenStore, RefusesWhatIsNotAPostgresUrlAndKeepsPasswordsOutOfErrors) {
  auto refused = openStore({.databaseUrl = "host=db password=s3cret",
                            .sqlitePath = "",
                            .policy = quorlane::testing::cheapPolicy()});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message.find("s3cret"), std::string::npos) << refused.error().message;

  // libpq quotes the part of a URL it cannot decode, here the password.
  auto undecodable = openStore({.databaseUrl = "postgresql://u:se%zzcret@127.0.0.1:1/game",
                                .sqlitePath = "",
                                .policy = quorlane::testing::cheapPolicy()});
  ASSERT_FALSE(undecodable.ok());
  EXPECT_NE(undecodable.error().message, "");
  EXPECT_EQ(undecodable.error().message.find("se%zzcret"), std::string::npos) << undecodable.error().message;
}

TEST(OpenStore, WithoutAUrlOpensTheSqliteFile) {
  SqliteTestDatabase sqlite;
  auto store =
      openStore({.databaseUrl = "", .sqlitePath = sqlite.path(), .policy = quorlane::testing::cheapPolicy()});
  ASSERT_TRUE(store.ok()) << store.error().message;
  ASSERT_TRUE((*store)->registerUser("quinn", "secret", "").ok());
  EXPECT_EQ(sqlite.value("SELECT username FROM users"), "quinn");
}

TEST(OpenStore, WithAUrlUsesThatServerAndLeavesTheFileAlone) {
  std::string whyNot;
  auto* server = quorlane::testing::ThrowawayPostgres::shared(whyNot);
  if (server == nullptr) GTEST_SKIP() << "PostgreSQL unavailable: " << whyNot;
  PostgresTestDatabase postgres(server->freshDatabase());
  SqliteTestDatabase sqlite;

  auto store = openStore({.databaseUrl = postgres.url(),
                          .sqlitePath = sqlite.path(),
                          .policy = quorlane::testing::cheapPolicy()});
  ASSERT_TRUE(store.ok()) << store.error().message;
  ASSERT_TRUE((*store)->registerUser("rita", "secret", "").ok());
  EXPECT_EQ(postgres.value("SELECT username FROM users"), "rita");
  EXPECT_FALSE(std::filesystem::exists(sqlite.path()));

  // A wrong password: the server's refusal, without either password.
  std::string wrong = postgres.url();
  wrong.replace(wrong.find(quorlane::testing::ThrowawayPostgres::kPassword),
                std::string_view(quorlane::testing::ThrowawayPostgres::kPassword).size(), "not-it-42");
  auto refused = openStore(
      {.databaseUrl = wrong, .sqlitePath = sqlite.path(), .policy = quorlane::testing::cheapPolicy()});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("password authentication failed"), std::string::npos)
      << refused.error().message;
  EXPECT_EQ(refused.error().message.find("not-it-42"), std::string::npos);
  EXPECT_EQ(refused.error().message.find(quorlane::testing::ThrowawayPostgres::kPassword), std::string::npos);
}

}  // namespace
}  // namespace quorlane::db::testing
