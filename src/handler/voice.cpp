// Voice relay: each binary frame of a client goes, tagged with the sender's
// ID, to every other human of the sender's room.

#include <string>

#include "handler/cluster_bridge.hpp"
#include "handler/hub.hpp"
#include "handler/seats.hpp"

namespace quorlane::handler {

void Hub::relayAudio(const std::shared_ptr<Client>& sender, std::string_view pcm) {
  if (sender->ended()) return;
  // A sender seated on another instance is heard there.
  if (cluster_ && cluster_->routeAudio(*sender, pcm)) return;
  std::string roomID = sender->roomID();
  if (roomID.empty()) return;
  auto room = roomMgr->getRoom(roomID);
  if (!room) return;

  // Built once and shared by every recipient: two bytes of ID length
  // (big-endian), the ID, then the audio unchanged.
  auto frame = std::make_shared<std::string>();
  frame->reserve(2 + sender->id.size() + pcm.size());
  frame->push_back(static_cast<char>((sender->id.size() >> 8) & 0xff));
  frame->push_back(static_cast<char>(sender->id.size() & 0xff));
  frame->append(sender->id);
  frame->append(pcm);
  std::shared_ptr<const std::string> shared = std::move(frame);

  // Audio goes through each recipient's own writer, on its own budget: a
  // listener that cannot keep up loses audio, never slows the others, and
  // never has text pushed out. A seat's queue is its player's, whether the
  // player is connected here or to another instance.
  forEachHumanSeat(*room, [&](const std::string& id, util::SendQueue& q) {
    if (id != sender->id) q.pushAudio(shared);
  });
}

}  // namespace quorlane::handler
