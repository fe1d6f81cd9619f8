/*
 * Keeps a client's session fields behind one mutex and allocates them only on first write; until
 * then, reads return defaults and leave nothing allocated.
 */
#include "handler/client.hpp"

#include "handler/client_conn.hpp"

namespace quorlane::handler {

Client::Client(std::string id, std::size_t sendBudgetBytes)
    : id(std::move(id)),
      send(std::make_shared<util::SendQueue>(util::SendQueue::kCapacity, util::SendQueue::kAudioBudget,
                                             sendBudgetBytes)) {}

Client::~Client() = default;

Client::Info Client::info() const {
  std::lock_guard lock(infoMu_);
  return info_ ? *info_ : Info{};
}

std::string Client::roomID() const {
  std::lock_guard lock(infoMu_);
  return info_ ? info_->roomID : std::string();
}

void Client::setRoomID(std::string roomID) {
  std::lock_guard lock(infoMu_);
  heldInfo().roomID = std::move(roomID);
}

// Takes no lock itself: call with infoMu_ held, as setRoomID does, and drop the reference before
// unlocking.
Client::Info& Client::heldInfo() {
  if (!info_) info_ = std::make_unique<Info>();
  return *info_;
}

}  // namespace quorlane::handler
