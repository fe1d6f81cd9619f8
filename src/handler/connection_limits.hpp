#pragma once
// What one connection may cost the server, in memory and in work. Without
// these bounds a single client could grow the server's memory by not
// reading, or keep a core busy by sending as fast as it can. Each is a
// setting; the defaults are far above what a person or the load tool's
// scenarios at their default rates ever use.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quorlane::handler {

struct ConnectionLimits {
  // Bytes of outgoing text not yet written (queued or in the writer's
  // hands). A client that would go over is disconnected (close code 1008).
  std::size_t sendBudgetBytes = 4 * 1024 * 1024;
  // Bytes of outgoing audio not yet written; past it the oldest frames
  // still queued are dropped (as are frames past a small count).
  std::size_t voiceQueueBytes = 256 * 1024;
  // The largest incoming message of each kind; a bigger one closes that
  // connection (close code 1009).
  std::size_t maxTextMessageBytes = 64 * 1024;
  std::size_t maxVoiceFrameBytes = 64 * 1024;
  // Text messages and voice frames each have a token bucket: a sustained
  // rate per second and a burst. Messages over it are dropped unhandled; a
  // rate of 0 turns the bucket off.
  double messageRate = 50;
  double messageBurst = 200;
  double voiceRate = 100;
  double voiceBurst = 200;
  // A client with more than this many messages of one kind dropped since its
  // bucket was last full is not slipping once but flooding: it is
  // disconnected (close code 1008).
  std::uint64_t overflowLimit = 200;
  // How long a connection closed by the server (for one of the limits above)
  // has to let its close frame out before the socket is shut regardless: a
  // peer that does not read will never take it.
  std::chrono::milliseconds closeGrace{5000};
  // A connection that sends nothing for half of this is pinged (every
  // WebSocket client answers by itself); one silent for all of it is
  // dropped as lost, so a peer that vanished without closing does not hold
  // its seat forever. 0 turns both off.
  std::chrono::milliseconds idleTimeout{300000};
};

}  // namespace quorlane::handler
