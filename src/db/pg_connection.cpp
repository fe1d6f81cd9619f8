/*
 * Runs SQL statements over libpq and shares a limited number of connections between threads. A
 * caller leases a connection from the pool, runs statements with bound parameters on it, and reads
 * rows or failure details from the Outcome, which owns the libpq result. The end of the lease puts
 * the connection back and wakes a waiting caller. A lost connection is mended in two places: when
 * it is leased again, and during a statement whose caller allows a second run.
 */
#include "db/pg_connection.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <utility>

namespace quorlane::db::pg {
namespace {

// Type OIDs of the built-in types (pg_type.h, fixed across versions).
constexpr unsigned int kInt8Oid = 20;
constexpr unsigned int kTextOid = 25;

// libpq's texts run over several lines ("...failed: Connection refused\n\tIs
// the server running..."); the log wants one.
std::string oneLine(const char* message) {
  // A run of white space becomes one space, written only when another character follows.
  // "a\n\tb\n" therefore gives "a b", with nothing left at either end.
  std::string out;
  bool space = false;
  for (const char* p = message == nullptr ? "" : message; *p != '\0'; ++p) {
    if (*p == '\n' || *p == '\r' || *p == '\t' || *p == ' ') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += *p;
  }
  return out;
}

std::string field(const PGresult* result, int code) {
  const char* value = result == nullptr ? nullptr : PQresultErrorField(result, code);
  return value == nullptr ? std::string() : std::string(value);
}

// The server's notices ("relation ... already exists, skipping" at every
// start) are not errors; libpq would print them on standard error, outside
// the log's format.
void ignoreNotice(void* /*unused*/, const char* /*message*/) {}

// The whole text must be a number that fits: "12" gives 12, while "", "12a" and an overflowing
// value give 0.
std::int64_t toInteger(const char* begin, const char* end) {
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  return ec == std::errc() && ptr == end ? value : 0;
}

}  // namespace

Param text(std::string_view value) { return Param{std::string(value), kTextOid, 1}; }

Param bigint(std::int64_t value) { return Param{std::to_string(value), kInt8Oid, 0}; }

// Takes ownership of `result`, which may be null and then counts as a failure. The error text is
// the server's own message if there is one, else the connection's, else a fixed sentence, so a
// failed Outcome never has an empty error.
Outcome::Outcome(pg_result* result, std::string connectionError, bool connectionLost)
    : result_(result), connectionLost_(connectionLost) {
  ExecStatusType status = result == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(result);
  ok_ = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  if (ok_) return;
  sqlState_ = field(result, PG_DIAG_SQLSTATE);
  constraint_ = field(result, PG_DIAG_CONSTRAINT_NAME);
  error_ = field(result, PG_DIAG_MESSAGE_PRIMARY);
  if (error_.empty()) error_ = std::move(connectionError);
  if (error_.empty()) error_ = "the database server did not answer";
}

Outcome::~Outcome() {
  if (result_ != nullptr) PQclear(result_);
}

Outcome::Outcome(Outcome&& other) noexcept
    : result_(std::exchange(other.result_, nullptr)),
      ok_(other.ok_),
      connectionLost_(other.connectionLost_),
      error_(std::move(other.error_)),
      sqlState_(std::move(other.sqlState_)),
      constraint_(std::move(other.constraint_)) {}

Outcome& Outcome::operator=(Outcome&& other) noexcept {
  if (this != &other) {
    if (result_ != nullptr) PQclear(result_);
    result_ = std::exchange(other.result_, nullptr);
    ok_ = other.ok_;
    connectionLost_ = other.connectionLost_;
    error_ = std::move(other.error_);
    sqlState_ = std::move(other.sqlState_);
    constraint_ = std::move(other.constraint_);
  }
  return *this;
}

// A failed statement counts as zero rows, so a loop over the rows simply does not run.
int Outcome::rows() const { return ok_ && result_ != nullptr ? PQntuples(result_) : 0; }

int Outcome::columns() const { return ok_ && result_ != nullptr ? PQnfields(result_) : 0; }

bool Outcome::isNull(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }

std::string Outcome::text(int row, int column) const {
  if (isNull(row, column)) return {};
  return std::string(PQgetvalue(result_, row, column),
                     static_cast<std::size_t>(PQgetlength(result_, row, column)));
}

std::optional<std::string> Outcome::optionalText(int row, int column) const {
  if (isNull(row, column)) return std::nullopt;
  return text(row, column);
}

std::int64_t Outcome::integer(int row, int column) const {
  if (isNull(row, column)) return 0;
  const char* value = PQgetvalue(result_, row, column);
  return toInteger(value, value + PQgetlength(result_, row, column));
}

std::int64_t Outcome::affectedRows() const {
  // PQcmdTuples gives the count as text, "3" after an UPDATE of three rows, and "" for a statement
  // that has no count, which reads as 0.
  const char* count = result_ == nullptr ? "" : PQcmdTuples(result_);
  return toInteger(count, count + std::char_traits<char>::length(count));
}

util::Result<std::unique_ptr<Connection>> Connection::open(const std::string& url) {
  // Keywords are read in order and a later one wins: the URL may set its own
  // connect time-out and application name, but the texts are always UTF-8,
  // which is what the server hands the store and what the store hands back.
  const char* const keywords[] = {"connect_timeout", "application_name", "dbname", "client_encoding",
                                  nullptr};
  const char* const values[] = {"10", "quorlane-server", url.c_str(), "UTF8", nullptr};
  // The final 1 makes libpq expand the URL given as dbname, at its place in the list.
  PGconn* conn = PQconnectdbParams(keywords, values, 1);
  if (conn == nullptr) return util::makeError("out of memory for a database connection");
  if (PQstatus(conn) != CONNECTION_OK) {
    // The message belongs to the connection, so it is copied before PQfinish frees it. A failed
    // connection has to be finished too.
    std::string why = oneLine(PQerrorMessage(conn));
    PQfinish(conn);
    return util::makeError(why);
  }
  PQsetNoticeProcessor(conn, ignoreNotice, nullptr);
  return std::unique_ptr<Connection>(new Connection(conn));
}

Connection::~Connection() { PQfinish(conn_); }

bool Connection::lost() const { return PQstatus(conn_) != CONNECTION_OK; }

util::MaybeError Connection::reconnect() {
  PQreset(conn_);
  if (lost()) return util::makeError(oneLine(PQerrorMessage(conn_)));
  return std::nullopt;
}

Outcome Connection::outcome(pg_result* result) const {
  // State and message are read straight after the statement, before another libpq call can change
  // them.
  bool gone = lost();
  return Outcome(result, oneLine(PQerrorMessage(conn_)), gone);
}

Outcome Connection::run(const char* sql, const std::vector<Param>& params, Retry retry) {
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  std::vector<Oid> types;
  for (const auto& p : params) {
    // The pointers lead into the strings of `params`, which must stay unchanged until the last
    // attempt is over.
    values.push_back(p.bytes.c_str());
    lengths.push_back(static_cast<int>(p.bytes.size()));
    formats.push_back(p.format);
    types.push_back(p.type);
  }
  auto once = [&] {
    return outcome(PQexecParams(conn_, sql, static_cast<int>(params.size()), types.data(), values.data(),
                                lengths.data(), formats.data(), 0));
  };
  Outcome first = once();
  // A failure on a standing connection, such as a duplicate key, is returned at once: running it
  // again would not help.
  if (first.ok() || !first.connectionLost() || retry != Retry::IfConnectionLost) return first;
  // If the server stays away, the caller gets the first failure rather than the reconnect's.
  if (reconnect()) return first;
  return once();
}

// PQexec accepts several statements in one text, which PQexecParams does not. It gives back the
// result of the last one run, and nothing is retried here.
Outcome Connection::runScript(const char* sql) { return outcome(PQexec(conn_, sql)); }

Pool::Lease::~Lease() {
  // A lease that was moved from holds no connection and gives nothing back. The pool must outlive
  // its leases.
  if (conn_ != nullptr) pool_->giveBack(std::move(conn_));
}

// With a size of 0, lease() would wait forever.
Pool::Pool(std::string url, std::size_t size) : url_(std::move(url)), size_(std::max<std::size_t>(size, 1)) {}

util::Result<Pool::Lease> Pool::lease() {
  std::unique_ptr<Connection> conn;
  {
    std::unique_lock lock(mutex_);
    returned_.wait(lock, [this] { return !idle_.empty() || open_ < size_; });
    if (!idle_.empty()) {
      conn = std::move(idle_.back());
      idle_.pop_back();
    } else {
      // The place is taken before connecting, so callers arriving meanwhile cannot push the pool
      // past its size. With a size of 2 and both places taken, a third caller waits.
      ++open_;
    }
  }
  // Connecting takes a round trip or more: never under the lock.
  util::MaybeError failed;
  if (conn == nullptr) {
    auto opened = Connection::open(url_);
    if (opened.ok()) {
      conn = std::move(*opened);
    } else {
      failed = opened.error();
    }
  } else if (conn->lost()) {
    failed = conn->reconnect();
    if (failed) conn.reset();
  }
  if (failed) {
    // The place is free again: the next caller tries afresh.
    {
      std::lock_guard lock(mutex_);
      // This holds for both failures: a new connection that never opened and an idle one that
      // could not be revived each held one place.
      --open_;
    }
    returned_.notify_one();
    return *failed;
  }
  return Lease(this, std::move(conn));
}

void Pool::giveBack(std::unique_ptr<Connection> conn) {
  {
    std::lock_guard lock(mutex_);
    // The connection stays counted in open_, and a lost one is kept as well, since the next lease
    // checks it.
    idle_.push_back(std::move(conn));
  }
  returned_.notify_one();
}

}  // namespace quorlane::db::pg
