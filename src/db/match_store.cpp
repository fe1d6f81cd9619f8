#include "db/match_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

namespace quorlane::db {

namespace {

constexpr int kMatchBusyTimeoutMs = 5000;

constexpr const char* kMatchSchema = R"sql(
CREATE TABLE IF NOT EXISTS matches (
  room_id TEXT PRIMARY KEY,
  record TEXT NOT NULL
);
)sql";

}  // namespace

util::Result<std::unique_ptr<MatchStore>> MatchStore::open(const std::string& path) {
  // The records name accounts and hold hidden hands: as private as the
  // accounts' file (SQLite gives its journal files the main file's mode).
  if (path != ":memory:") {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  try {
    auto db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                                 kMatchBusyTimeoutMs);
    db->exec("PRAGMA journal_mode=WAL");
    // A committed save is on disk before the next one starts: what a
    // SIGKILL leaves is the last committed round. WAL with NORMAL would
    // survive the process's death too, but not the machine's.
    db->exec("PRAGMA synchronous=FULL");
    db->exec(kMatchSchema);
    return std::unique_ptr<MatchStore>(new MatchStore(std::move(db)));
  } catch (const std::exception& e) {
    return util::makeError(std::string("match records at ") + path + ": " + e.what());
  }
}

MatchStore::MatchStore(std::unique_ptr<SQLite::Database> db) : db_(std::move(db)) {}
MatchStore::~MatchStore() = default;

util::Result<std::vector<StoredMatch>> MatchStore::loadAll() {
  try {
    std::vector<StoredMatch> out;
    SQLite::Statement rows(*db_, "SELECT room_id, record FROM matches");
    while (rows.executeStep()) out.emplace_back(rows.getColumn(0).getString(), rows.getColumn(1).getString());
    return out;
  } catch (const std::exception& e) {
    return util::makeError(e.what());
  }
}

util::MaybeError MatchStore::write(const std::vector<StoredMatch>& put,
                                   const std::vector<std::string>& removed) {
  if (put.empty() && removed.empty()) return std::nullopt;
  try {
    SQLite::Transaction transaction(*db_);
    SQLite::Statement upsert(*db_, "INSERT OR REPLACE INTO matches (room_id, record) VALUES (?, ?)");
    for (const auto& [roomID, record] : put) {
      upsert.bind(1, roomID);
      upsert.bind(2, record);
      upsert.exec();
      upsert.reset();
    }
    SQLite::Statement erase(*db_, "DELETE FROM matches WHERE room_id = ?");
    for (const auto& roomID : removed) {
      erase.bind(1, roomID);
      erase.exec();
      erase.reset();
    }
    transaction.commit();
  } catch (const std::exception& e) {
    return util::makeError(e.what());
  }
  return std::nullopt;
}

}  // namespace quorlane::db
