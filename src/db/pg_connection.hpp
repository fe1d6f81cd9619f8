#pragma once
// PostgreSQL through libpq: a connection that runs one statement with bound
// parameters and finds its way back after the server went away, and a small
// pool of them for the store's callers.
//
// A libpq connection must never be used by two threads at once: a thread
// leases one from the pool, has it to itself until the lease ends, and the
// pool never hands it to anyone else meanwhile.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

struct pg_conn;
struct pg_result;

namespace quorlane::db::pg {

// One value bound to a statement's $n. Texts go as their bytes with their
// length (binary format), so nothing is cut short at a zero byte: the
// server itself refuses a text it cannot store. Numbers go as decimal text.
struct Param {
  std::string bytes;
  unsigned int type = 0;  // the parameter's type OID
  int format = 0;         // 0 text, 1 binary
};

Param text(std::string_view value);
Param bigint(std::int64_t value);

// What a statement gave back: its rows (all values as text) or why it failed.
class Outcome {
 public:
  Outcome(pg_result* result, std::string connectionError, bool connectionLost);
  ~Outcome();
  Outcome(Outcome&&) noexcept;
  Outcome& operator=(Outcome&&) noexcept;
  Outcome(const Outcome&) = delete;
  Outcome& operator=(const Outcome&) = delete;

  bool ok() const { return ok_; }
  // The server's primary message ("duplicate key value violates ..."), or
  // the connection's text when no answer came; empty on success.
  const std::string& error() const { return error_; }
  // The five-character SQLSTATE of a failure the server reported, else "".
  const std::string& sqlState() const { return sqlState_; }
  // The constraint a failure names, else "".
  const std::string& constraint() const { return constraint_; }
  // True when the statement failed because the connection is gone.
  bool connectionLost() const { return connectionLost_; }

  int rows() const;
  int columns() const;
  bool isNull(int row, int column) const;
  // NULL reads as "".
  std::string text(int row, int column) const;
  std::optional<std::string> optionalText(int row, int column) const;
  // 0 for a NULL or a text that is not a whole number.
  std::int64_t integer(int row, int column) const;
  // The rows an INSERT, UPDATE or DELETE touched.
  std::int64_t affectedRows() const;

 private:
  pg_result* result_ = nullptr;
  bool ok_ = false;
  bool connectionLost_ = false;
  std::string error_;
  std::string sqlState_;
  std::string constraint_;
};

// Whether a failed statement may run a second time on a fresh connection.
// Only for statements that do the same when run twice: a lost connection
// leaves unknown whether the first run was committed.
enum class Retry { Never, IfConnectionLost };

class Connection {
 public:
  // Connects to the server a postgresql:// URL names, with its texts in
  // UTF-8. The error is libpq's text, which never repeats the password.
  static util::Result<std::unique_ptr<Connection>> open(const std::string& url);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Outcome run(const char* sql, const std::vector<Param>& params, Retry retry);
  // Statements without parameters, several in one text (the schema).
  Outcome runScript(const char* sql);

  // True once the connection is known to be gone.
  bool lost() const;
  // Connects again with the same settings; the error is libpq's text.
  util::MaybeError reconnect();

 private:
  explicit Connection(pg_conn* conn) : conn_(conn) {}
  Outcome outcome(pg_result* result) const;

  pg_conn* conn_;
};

// Up to `size` connections, opened as they are first needed and kept.
class Pool {
 public:
  class Lease {
   public:
    Lease(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
    ~Lease();
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }

   private:
    Pool* pool_;
    std::unique_ptr<Connection> conn_;
  };

  Pool(std::string url, std::size_t size);
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A connection for the calling thread alone, until the lease ends. Waits
  // while all are leased. One found lost is connected again first; the
  // error is libpq's text when the server cannot be reached.
  util::Result<Lease> lease();

 private:
  void giveBack(std::unique_ptr<Connection> conn);

  const std::string url_;
  const std::size_t size_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Connection>> idle_;
  // Idle and leased together.
  std::size_t open_ = 0;
};

}  // namespace quorlane::db::pg
