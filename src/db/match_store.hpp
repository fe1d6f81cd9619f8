#pragma once
// Where an instance keeps the records of its running matches: a SQLite file
// of its own in the data directory (matches.db beside game.db), whatever
// store holds the accounts. The matches are this instance's alone, so they
// never go to a shared accounts server.
//
// Every call blocks on disk: callers run it on a thread that may block
// (never an io thread). One object is used by one thread at a time.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace SQLite {
class Database;
}

namespace quorlane::db {

// A room's ID and its match's record.
using StoredMatch = std::pair<std::string, std::string>;

class MatchStore {
 public:
  // Opens (creating when missing) the file at `path`, private to the
  // server's user.
  static util::Result<std::unique_ptr<MatchStore>> open(const std::string& path);
  ~MatchStore();
  MatchStore(const MatchStore&) = delete;
  MatchStore& operator=(const MatchStore&) = delete;

  // Every record, in no fixed order.
  util::Result<std::vector<StoredMatch>> loadAll();
  // One transaction: the records in `put` replace those of their rooms, and
  // the rooms in `removed` lose theirs. Either all of it is on disk or,
  // after an error or a crash, none of it.
  util::MaybeError write(const std::vector<StoredMatch>& put, const std::vector<std::string>& removed);

 private:
  explicit MatchStore(std::unique_ptr<SQLite::Database> db);
  std::unique_ptr<SQLite::Database> db_;
};

}  // namespace quorlane::db
