#pragma once
// Several messages for one instance travel as one Redis message: each is
// written as its length in decimal, a newline, then its bytes. A batch of
// the outbox publishes one bundle per destination instead of one message
// each, which under load spares Redis and the receiving instance most of
// their work per message.

#include <string>
#include <string_view>
#include <vector>

namespace quorlane::cluster {

void appendToBundle(std::string& bundle, std::string_view message);

// The messages of a bundle, in order; false (with those read so far) when
// it is malformed.
bool splitBundle(std::string_view bundle, std::vector<std::string_view>& messages);

}  // namespace quorlane::cluster
