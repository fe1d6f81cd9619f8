/*
 * Keeps the connections in an intrusive doubly linked list threaded through their own prev and
 * next fields, so linking and unlinking take constant time and allocate nothing; one mutex covers
 * the head, the links and the count.
 */
#include "handler/connection_list.hpp"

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

}  // namespace quorlane::handler
