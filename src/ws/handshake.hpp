#pragma once
// The server's side of the opening handshake (RFC 6455): the proof that it
// read the client's key, and the response that switches the connection over.

#include <string>
#include <string_view>

namespace quorlane::ws {

// Whether a Sec-WebSocket-Key is what a client must send: sixteen bytes in
// base64, which is 24 characters ending in "==".
bool isValidClientKey(std::string_view key);

// The Sec-WebSocket-Accept value for the client's key: base64 of the SHA-1
// of the key followed by the protocol's fixed GUID.
std::string acceptValue(std::string_view clientKey);

// The whole "101 Switching Protocols" response, head and empty line.
std::string switchingProtocolsResponse(std::string_view clientKey);

}  // namespace quorlane::ws
