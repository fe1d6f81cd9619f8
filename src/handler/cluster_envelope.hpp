#pragma once
// What one instance says to another about a player: the player's messages
// going to the instance that holds the room, and what the room sends the
// player coming back. Only instances of one cluster speak it, over their
// Redis channels; a message that does not parse is dropped.
//
// Form: four header lines (kind, sender instance, client id, request
// number) and then the body, whose bytes are carried unchanged:
//   in       the client's session fields as one JSON line (or an empty
//            line), then the text message exactly as the client sent it
//   audio    the binary frame
//   out      what the room sent the client: items `t<length>:<bytes>`
//            (text) or `b<length>:<bytes>` (binary)
//   verdict  the room the client now sits in there ("" for none)
//   moved    the instance the client's room was on, as one line, then the
//            room ID
//   gone, release, unbound, reset, handover: nothing
//   check    two lines of client ids, each space-separated: the sender's
//            players seated with the receiver (joins under way included),
//            then the receiver's players the sender holds stand-ins for;
//            the client id is empty
//   (handover has no client id either)
//   operator what an operator did here, for the receiver to do to its own
//            connections: the action (kick, account, ban or notice), then
//            the connection id, the account id or an empty line, then the
//            text (the reason or the notice; none for a ban); no client id

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/send_queue.hpp"

namespace quorlane::handler {

enum class EnvelopeKind {
  // Home instance to room instance.
  In,       // a text message of the client
  Audio,    // a voice frame of the client
  Gone,     // the client's connection has dropped
  Release,  // the client has moved on: give its seat up without a word
  // Room instance to home instance.
  Out,      // messages for the client
  Verdict,  // answers an In with a request number: where the client now sits
  Unbound,  // the client no longer sits in any room of the sender
  Reset,    // the client's seat there was given up: tell it it left
  Moved,    // the client's room was taken over by the sender: it sits there now
  // Either way, now and then.
  Check,  // what the sender believes the two instances share
  // To every other instance.
  Handover,  // the sender is stopping: its running matches are to be taken over
  Operator,  // an operator's kick, ban or notice, to be applied there too
};

struct Envelope {
  EnvelopeKind kind = EnvelopeKind::In;
  std::string from;
  std::string client;
  std::uint64_t request = 0;
  // In: the session fields (JSON), possibly empty; Moved: the instance the
  // room was on; Operator: the action.
  std::string info;
  // In: the message; Audio: the frame; Verdict, Moved: the room ID;
  // Operator: the reason or the notice.
  std::string body;
  // Operator: the connection or the account acted on (empty for a notice).
  std::string target;
  // Out: the messages, in order.
  std::vector<util::OutMessage> messages;
  // Check: the sender's clients seated with the receiver, and the
  // receiver's clients the sender holds stand-ins for.
  std::vector<std::string> seatedThere;
  std::vector<std::string> standIns;
};

std::string encodeEnvelope(const Envelope& e);
// An Out envelope straight from drained messages, without copying them into
// an Envelope first.
std::string encodeOut(std::string_view from, std::string_view client,
                      const std::vector<util::OutMessage>& messages);
// Never throws: anything that is not an envelope as an instance writes one
// (a sender that is not an instance id, ids that are not plain) is nullopt.
std::optional<Envelope> decodeEnvelope(std::string_view bytes);

}  // namespace quorlane::handler
