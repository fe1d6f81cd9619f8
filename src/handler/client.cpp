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
  return info_;
}

std::string Client::roomID() const {
  std::lock_guard lock(infoMu_);
  return info_.roomID;
}

void Client::setRoomID(std::string roomID) {
  std::lock_guard lock(infoMu_);
  info_.roomID = std::move(roomID);
}

}  // namespace quorlane::handler
