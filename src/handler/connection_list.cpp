#include "handler/connection_list.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include "handler/hub.hpp"

namespace quorlane::handler {

void ConnectionList::add(Client::Conn& conn) {
  std::lock_guard lock(mu_);
  conn.prev = nullptr;
  conn.next = head_;
  if (head_ != nullptr) head_->prev = &conn;
  head_ = &conn;
  ++size_;
}

// The connection has to be linked when this runs: an unlinked one has no prev and would overwrite
// the head.
void ConnectionList::remove(Client::Conn& conn) {
  std::lock_guard lock(mu_);
  if (conn.prev != nullptr) {
    conn.prev->next = conn.next;
  } else {
    head_ = conn.next;
  }
  if (conn.next != nullptr) conn.next->prev = conn.prev;
  conn.prev = conn.next = nullptr;
  --size_;
}

std::size_t ConnectionList::size() const {
  std::lock_guard lock(mu_);
  return size_;
}

std::vector<std::shared_ptr<Client>> ConnectionList::quietSince(std::int64_t ticks) const {
  std::vector<std::shared_ptr<Client>> quiet;
  std::lock_guard lock(mu_);
  for (Client::Conn* c = head_; c != nullptr; c = c->next) {
    // A connection last heard exactly at `ticks` counts as quiet.
    if (c->lastHeard.load(std::memory_order_relaxed) > ticks) continue;
    // A client being destroyed is still linked until its connection goes;
    // it has nothing left to keep alive.
    if (auto client = c->owner->weak_from_this().lock()) quiet.push_back(std::move(client));
  }
  return quiet;
}

KeepAliveSweep::KeepAliveSweep(Hub& hub, std::chrono::milliseconds idleTimeout, KeepAlive keepAlive)
    : timer_(hub.io),
      list_(new ConnectionList(hub)),
      idleTimeout_(idleTimeout),
      period_(std::max(std::chrono::milliseconds(10), idleTimeout / 20)),
      keepAlive_(keepAlive) {}

void KeepAliveSweep::start(const std::shared_ptr<KeepAliveSweep>& sweep) {
  if (sweep->idleTimeout_.count() > 0) arm(sweep);
}

void KeepAliveSweep::stop() { timer_.cancel(); }

void KeepAliveSweep::arm(const std::shared_ptr<KeepAliveSweep>& sweep) {
  sweep->timer_.expires_after(sweep->period_);
  std::weak_ptr<KeepAliveSweep> weak = sweep;
  sweep->timer_.async_wait([weak](boost::system::error_code ec) {
    auto s = weak.lock();
    if (ec || !s) return;
    s->run();
    arm(s);
  });
}

void KeepAliveSweep::run() const {
  const std::int64_t now = nowTicks();
  for (auto& client : list_->quietSince(now - ticksOf(idleTimeout_) / 2)) {
    onConnLoop(std::move(client),
               [keepAlive = keepAlive_, now](const std::shared_ptr<Client>& c) { keepAlive(c, now); });
  }
}

}  // namespace quorlane::handler
