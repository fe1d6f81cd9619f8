#include "cluster/redis_connection.hpp"

#include <hiredis/hiredis.h>

#include <charconv>
#include <utility>

namespace quorlane::cluster {
namespace {

constexpr std::size_t kKeptOutput = 1 << 20;

struct ReplyDeleter {
  void operator()(redisReply* r) const {
    if (r != nullptr) freeReplyObject(r);
  }
};
using OwnedReply = std::unique_ptr<redisReply, ReplyDeleter>;

// Copies by length, since Redis strings may hold zero bytes. Arrays are copied recursively, and
// types without a case of their own become Nil.
Reply copyReply(const redisReply& r) {
  Reply out;
  switch (r.type) {
    case REDIS_REPLY_STATUS:
      out.type = Reply::Type::Status;
      out.text.assign(r.str, r.len);
      break;
    case REDIS_REPLY_ERROR:
      out.type = Reply::Type::Error;
      out.text.assign(r.str, r.len);
      break;
    case REDIS_REPLY_INTEGER:
      out.type = Reply::Type::Integer;
      out.integer = r.integer;
      break;
    case REDIS_REPLY_STRING:
      out.type = Reply::Type::String;
      out.text.assign(r.str, r.len);
      break;
    case REDIS_REPLY_ARRAY:
      out.type = Reply::Type::Array;
      out.elements.reserve(r.elements);
      for (std::size_t i = 0; i < r.elements; ++i) out.elements.push_back(copyReply(*r.element[i]));
      break;
    default:
      out.type = Reply::Type::Nil;
      break;
  }
  return out;
}

void appendLength(std::string& out, char kind, std::size_t n) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.push_back(kind);
  out.append(digits, end);
  out.append("\r\n");
}

// The command in Redis's own protocol: an array of bulk strings.
void appendCommand(std::string& out, const Command& argv) {
  appendLength(out, '*', argv.size());
  for (const auto& a : argv) {
    appendLength(out, '$', a.size());
    out.append(a);
    out.append("\r\n");
  }
}

}  // namespace

RedisConnection::RedisConnection(RedisUrl url, std::chrono::milliseconds timeout,
                                 std::chrono::milliseconds commandTimeout)
    : url_(std::move(url)), timeout_(timeout), commandTimeout_(commandTimeout) {}

RedisConnection::~RedisConnection() {
  if (reader_ != nullptr) redisReaderFree(reader_);
}

util::Result<std::unique_ptr<RedisConnection>> RedisConnection::open(
    const RedisUrl& url, std::chrono::milliseconds timeout, std::chrono::milliseconds commandTimeout) {
  std::unique_ptr<RedisConnection> c(new RedisConnection(url, timeout, commandTimeout));
  if (auto err = c->connect()) return *err;
  return c;
}

bool RedisConnection::ok() const { return transport_ != nullptr && !broken_; }

util::MaybeError RedisConnection::reconnect() { return connect(); }

util::Error RedisConnection::failure(const util::Error& cause) {
  broken_ = true;
  return util::makeError("Redis: " + cause.message);
}

util::MaybeError RedisConnection::connect() {
  transport_.reset();
  if (reader_ != nullptr) redisReaderFree(reader_);
  reader_ = redisReaderCreate();
  broken_ = false;
  if (reader_ == nullptr) return util::makeError("cannot connect to Redis: out of memory");
  auto opened = RedisTransport::open(url_, timeout_);
  if (!opened.ok()) return opened.error();
  transport_ = std::move(*opened);
  std::string where = "Redis at " + url_.host + ":" + std::to_string(url_.port);
  // Redis's own answer to AUTH ("WRONGPASS invalid username-password pair")
  // never repeats the password.
  if (!url_.password.empty()) {
    Command auth =
        url_.user.empty() ? Command{"AUTH", url_.password} : Command{"AUTH", url_.user, url_.password};
    auto reply = command(auth);
    if (!reply.ok()) return reply.error();
    if (reply->isError()) return util::makeError(where + " refused the login: " + reply->text);
  }
  if (url_.database != 0) {
    auto reply = command({"SELECT", std::to_string(url_.database)});
    if (!reply.ok()) return reply.error();
    if (reply->isError()) return util::makeError(where + " refused the database: " + reply->text);
  }
  return std::nullopt;
}

util::Result<Reply> RedisConnection::command(const Command& argv) {
  auto replies = pipeline({argv});
  if (!replies.ok()) return replies.error();
  // One command gives exactly one reply, so front() exists.
  return std::move(replies->front());
}

util::Result<std::optional<Reply>> RedisConnection::takeReply() {
  void* raw = nullptr;
  if (redisReaderGetReply(reader_, &raw) != REDIS_OK) {
    return failure(util::makeError(std::string("unreadable reply: ") + reader_->errstr));
  }
  if (raw == nullptr) return std::optional<Reply>();
  OwnedReply reply(static_cast<redisReply*>(raw));
  return std::optional<Reply>(copyReply(*reply));
}

util::Result<bool> RedisConnection::readMore(std::chrono::milliseconds timeout, int wakeFd) {
  char buffer[16 * 1024];
  auto got = transport_->read(buffer, sizeof buffer, timeout, wakeFd);
  if (!got.ok()) return failure(got.error());
  if (*got == 0) return false;
  if (redisReaderFeed(reader_, buffer, *got) != REDIS_OK) return failure(util::makeError("out of memory"));
  return true;
}

util::Result<std::vector<Reply>> RedisConnection::pipeline(const std::vector<Command>& commands,
                                                           std::size_t* answered) {
  if (answered != nullptr) *answered = 0;
  if (!ok()) return util::makeError("not connected to Redis");
  out_.clear();
  for (const auto& argv : commands) appendCommand(out_, argv);
  auto written = transport_->write(out_, commandTimeout_);
  // One huge pipeline should not pin its memory for the connection's life.
  if (out_.capacity() > kKeptOutput) std::string().swap(out_);
  if (written) return failure(*written);
  std::vector<Reply> replies;
  replies.reserve(commands.size());
  while (replies.size() < commands.size()) {
    auto reply = takeReply();
    if (!reply.ok()) return reply.error();
    if (reply->has_value()) {
      replies.push_back(std::move(**reply));
      if (answered != nullptr) *answered = replies.size();
      continue;
    }
    auto more = readMore(commandTimeout_, -1);
    if (!more.ok()) return more.error();
  }
  return replies;
}

util::Result<std::optional<Reply>> RedisConnection::awaitReply(int wakeFd) {
  if (!ok()) return util::makeError("not connected to Redis");
  for (;;) {
    // A reply already read along with an earlier one comes first.
    auto reply = takeReply();
    if (!reply.ok() || reply->has_value()) return reply;
    auto more = readMore(std::chrono::milliseconds::zero(), wakeFd);
    if (!more.ok()) return more.error();
    if (!*more) return std::optional<Reply>();
  }
}

}  // namespace quorlane::cluster
