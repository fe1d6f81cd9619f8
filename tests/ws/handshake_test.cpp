/*
 * Checks the opening handshake from the client's key to the accept value and exact 101 response,
 * and which keys pass validation.
 */
#include "ws/handshake.hpp"

#include <gtest/gtest.h>

namespace quorlane::ws {
namespace {

// The handshake example of RFC 6455.
TEST(HandshakeTest, AcceptValueOfTheRfcExample) {
  EXPECT_EQ(acceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(switchingProtocolsResponse("dGhlIHNhbXBsZSBub25jZQ=="),
            "HTTP/1.1 101 Switching Protocols\r\n"
            "Upgrade: websocket\r\n"
            "Connection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
}

TEST(HandshakeTest, ClientKeyIsSixteenBytesInBase64) {
  EXPECT_TRUE(isValidClientKey("dGhlIHNhbXBsZSBub25jZQ=="));
  // The last digit before the padding supplies only two bits, so "/" leaves nonzero spare bits,
  // and the key must still pass.
  EXPECT_TRUE(isValidClientKey("AAAAAAAAAAAAAAAAAAAA+/=="));
  // Wrong lengths come first; the unpadded 24 characters would decode to 18 bytes, not 16.
  for (const char* key :
       {"", "dGhlIHNhbXBsZSBub25jZQ=", "dGhlIHNhbXBsZSBub25jZQ===", "dGhlIHNhbXBsZSBub25jZQAA",
        "dGhlIHNhbXBsZSBub25jZ!==", "dGhlIHNhbXBsZSBub2 jZQ==", "dGhlIHNhbXBsZSBub25jZQ=A"}) {
    EXPECT_FALSE(isValidClientKey(key)) << key;
  }
}

}  // namespace
}  // namespace quorlane::ws
