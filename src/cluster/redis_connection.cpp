#include "cluster/redis_connection.hpp"

#include <hiredis/hiredis.h>
#include <poll.h>
#include <sys/time.h>

#include <cerrno>
#include <utility>

namespace quorlane::cluster {
namespace {

struct ReplyDeleter {
  void operator()(redisReply* r) const {
    if (r != nullptr) freeReplyObject(r);
  }
};
using OwnedReply = std::unique_ptr<redisReply, ReplyDeleter>;

timeval toTimeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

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

bool append(redisContext* c, const Command& argv) {
  std::vector<const char*> args;
  std::vector<std::size_t> lengths;
  args.reserve(argv.size());
  lengths.reserve(argv.size());
  for (const auto& a : argv) {
    args.push_back(a.data());
    lengths.push_back(a.size());
  }
  return redisAppendCommandArgv(c, static_cast<int>(args.size()), args.data(), lengths.data()) == REDIS_OK;
}

}  // namespace

RedisConnection::RedisConnection(RedisUrl url, std::chrono::milliseconds timeout,
                                 std::chrono::milliseconds commandTimeout)
    : url_(std::move(url)), timeout_(timeout), commandTimeout_(commandTimeout) {}

RedisConnection::~RedisConnection() {
  if (context_ != nullptr) redisFree(context_);
}

util::Result<std::unique_ptr<RedisConnection>> RedisConnection::open(
    const RedisUrl& url, std::chrono::milliseconds timeout, std::chrono::milliseconds commandTimeout) {
  std::unique_ptr<RedisConnection> c(new RedisConnection(url, timeout, commandTimeout));
  if (auto err = c->connect()) return *err;
  return c;
}

bool RedisConnection::ok() const { return context_ != nullptr && context_->err == 0 && !broken_; }

util::MaybeError RedisConnection::reconnect() { return connect(); }

util::Error RedisConnection::failure(const char* what) {
  broken_ = true;
  std::string text = context_ == nullptr ? std::string("out of memory") : std::string(context_->errstr);
  if (text.empty()) text = "connection lost";
  return util::makeError(std::string(what) + ": " + text);
}

util::MaybeError RedisConnection::connect() {
  if (context_ != nullptr) {
    redisFree(context_);
    context_ = nullptr;
  }
  broken_ = false;
  context_ = redisConnectWithTimeout(url_.host.c_str(), url_.port, toTimeval(timeout_));
  std::string where = "Redis at " + url_.host + ":" + std::to_string(url_.port);
  if (context_ == nullptr || context_->err != 0) {
    util::Error err = failure(("cannot connect to " + where).c_str());
    if (context_ != nullptr) {
      redisFree(context_);
      context_ = nullptr;
    }
    return err;
  }
  // A zero time-out leaves the socket without one: reads wait for as long
  // as it takes.
  if (redisSetTimeout(context_, toTimeval(commandTimeout_)) != REDIS_OK)
    return failure("cannot set a time-out");
  redisEnableKeepAlive(context_);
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
  return std::move(replies->front());
}

util::Result<std::vector<Reply>> RedisConnection::pipeline(const std::vector<Command>& commands,
                                                           std::size_t* answered) {
  if (answered != nullptr) *answered = 0;
  if (!ok()) return util::makeError("not connected to Redis");
  for (const auto& argv : commands) {
    if (!append(context_, argv)) return failure("Redis command");
  }
  std::vector<Reply> replies;
  replies.reserve(commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    void* raw = nullptr;
    if (redisGetReply(context_, &raw) != REDIS_OK || raw == nullptr) return failure("Redis");
    OwnedReply reply(static_cast<redisReply*>(raw));
    replies.push_back(copyReply(*reply));
    if (answered != nullptr) *answered = replies.size();
  }
  return replies;
}

util::Result<std::optional<Reply>> RedisConnection::awaitReply(int wakeFd) {
  if (!ok()) return util::makeError("not connected to Redis");
  for (;;) {
    // A reply already read along with an earlier one comes first.
    void* raw = nullptr;
    if (redisGetReplyFromReader(context_, &raw) != REDIS_OK) return failure("Redis");
    if (raw != nullptr) {
      OwnedReply reply(static_cast<redisReply*>(raw));
      return std::optional<Reply>(copyReply(*reply));
    }
    pollfd fds[2] = {{context_->fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("poll");
    }
    if ((fds[1].revents & POLLIN) != 0) return std::optional<Reply>();
    if (fds[0].revents != 0 && redisBufferRead(context_) != REDIS_OK) return failure("Redis");
  }
}

}  // namespace quorlane::cluster
