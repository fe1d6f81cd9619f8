#pragma once
// The message types of the protocol, as labels of the message counters:
// the one list of every type either side sends. A type outside it (a
// client's typo) counts under "other", so a client cannot make up labels;
// the hub refuses to register a handler for a type missing here, so a new
// message cannot be counted as "other" by mistake.

#include <cstddef>
#include <span>
#include <string_view>

namespace quorlane::metrics {

inline constexpr std::size_t kMessageTypeCount = 47;

// Every type either side sends, in byte order.
std::span<const std::string_view> messageTypes();
// The label of an index: a type, or "other" for messageTypes().size().
std::string_view messageTypeLabel(std::size_t index);

// The index of `type` in messageTypes(), or messageTypes().size() when it
// is not one.
std::size_t messageTypeIndex(std::string_view type);

// The type of an encoded outgoing message. The server writes its messages
// with sorted keys, so the top-level type is the last member:
// ...,"type":"name"}. Anything else counts as "other".
std::size_t encodedMessageTypeIndex(std::string_view message);

}  // namespace quorlane::metrics
