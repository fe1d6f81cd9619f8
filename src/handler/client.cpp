#include "handler/client.hpp"

#include "handler/client_conn.hpp"

namespace quorlane::handler {

Client::Client(std::string id, std::size_t sendBudgetBytes, std::size_t voiceQueueBytes)
    : id(std::move(id)),
      send(std::make_shared<util::SendQueue>(util::SendQueue::kCapacity, util::SendQueue::kAudioBudget,
                                             sendBudgetBytes, voiceQueueBytes)) {}

Client::~Client() = default;

void Client::end(std::uint16_t closeCode) {
  std::uint16_t none = 0;
  if (closeCode == 0 || !endCode_.compare_exchange_strong(none, closeCode, std::memory_order_acq_rel)) return;
  // Sealing wakes an idle writer; a busy one looks again when its write is
  // done. Either way it sends the close frame once the queue is empty.
  send->seal();
}

std::string Client::addressKey() const { return conn ? conn->slot.key() : std::string(); }

boost::asio::io_context* Client::loop() const {
  return conn ? conn->loop.load(std::memory_order_acquire) : nullptr;
}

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
