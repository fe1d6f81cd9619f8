#include "cluster/subscriber_loop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "cluster/bundle.hpp"
#include "util/log.hpp"

namespace quorlane::cluster {
namespace {

constexpr std::chrono::milliseconds kFirstRetry{100};
constexpr std::chrono::milliseconds kLongestRetry{2'000};

}  // namespace

SubscriberLoop::SubscriberLoop(std::string channel, Reception& reception, const LinkCallbacks& callbacks,
                               const Freeze& freeze, std::unique_ptr<RedisConnection> conn)
    : channel_(std::move(channel)),
      reception_(reception),
      callbacks_(callbacks),
      freeze_(freeze),
      conn_(std::move(conn)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
  }
}

SubscriberLoop::~SubscriberLoop() {
  // The thread must be gone before the pipe is closed, as it may still be polling the read end.
  stop();
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

util::MaybeError SubscriberLoop::subscribe(RedisConnection& conn, const std::string& channel) {
  auto reply = conn.command({"SUBSCRIBE", channel});
  if (!reply.ok()) return reply.error();
  if (reply->isError()) return util::makeError("Redis refused to subscribe: " + reply->text);
  if (reply->type != Reply::Type::Array || reply->elements.empty() ||
      reply->elements[0].text != "subscribe") {
    return util::makeError("Redis answered SUBSCRIBE with something else");
  }
  return std::nullopt;
}

void SubscriberLoop::start() {
  if (wakeRead_ < 0) {
    // Without its pipe the thread could not be stopped: better none at all.
    spdlog::error("Cluster: cannot make a pipe; no messages will be received");
    return;
  }
  thread_ = std::thread([this] { run(); });
}

void SubscriberLoop::stop() {
  // Two callers must not both join: the second waits here, then finds nothing left to join.
  std::lock_guard lock(stopMu_);
  if (!thread_.joinable()) return;
  char byte = 0;
  [[maybe_unused]] auto n = ::write(wakeWrite_, &byte, 1);
  thread_.join();
}

bool SubscriberLoop::pause(std::chrono::milliseconds ms) const {
  pollfd fd{wakeRead_, POLLIN, 0};
  return ::poll(&fd, 1, static_cast<int>(ms.count())) > 0;
}

void SubscriberLoop::run() {
  auto retry = kFirstRetry;
  for (;;) {
    if (!conn_->ok()) {
      if (pause(retry)) return;
      util::MaybeError err = conn_->reconnect();
      if (!err) err = subscribe(*conn_, channel_);
      if (err) {
        retry = std::min(retry * 2, kLongestRetry);
        continue;
      }
      spdlog::info("Cluster: subscribed again to {}", channel_);
      retry = kFirstRetry;
    }
    auto reply = conn_->awaitReply(wakeRead_);
    if (!reply.ok()) {
      spdlog::warn("Cluster: the subscriber lost Redis ({}); reconnecting", reply.error().message);
      continue;
    }
    if (!reply->has_value()) return;  // stop()
    // Frozen, what came in waits to be handed on, as in a stopped process.
    if (auto left = freeze_.left(); left.count() > 0 && pause(left)) return;
    const Reply& r = **reply;
    // ["message", channel, payload]; confirmations and pongs are not messages.
    if (r.type != Reply::Type::Array || r.elements.size() != 3 || r.elements[0].text != "message") continue;
    deliver(r.elements[2].text);
  }
}

void SubscriberLoop::deliver(std::string_view payload) {
  auto outcome = reception_.receive(payload);
  if (outcome.verdict != Reception::Verdict::Deliver) return;
  const auto& onMessage = callbacks_.onMessage;
  // What comes through Redis is checked, but a message a handler chokes on
  // is still dropped, never let end the thread (and with it the process).
  try {
    if (outcome.gap && callbacks_.onGap) callbacks_.onGap(std::string(outcome.frame.sender));
  } catch (const std::exception& e) {
    spdlog::warn("Cluster: a gap on {} could not be handled: {}", channel_, e.what());
  }
  if (!onMessage) return;
  std::vector<std::string_view> messages;
  if (!splitBundle(outcome.frame.bundle, messages))
    spdlog::warn("Cluster: a malformed bundle on {}; its rest was dropped", channel_);
  for (auto m : messages) {
    try {
      onMessage(outcome.frame.sender, m);
    } catch (const std::exception& e) {
      spdlog::warn("Cluster: a message on {} could not be handled and was dropped: {}", channel_, e.what());
    }
  }
}

}  // namespace quorlane::cluster
