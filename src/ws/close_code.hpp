#pragma once
// Close status codes: the ones this server sends, and which ones a peer may
// put in its close frame.

#include <cstdint>

namespace quorlane::ws {

inline constexpr std::uint16_t kCloseNormal = 1000;
inline constexpr std::uint16_t kCloseGoingAway = 1001;
inline constexpr std::uint16_t kCloseProtocolError = 1002;
// Reported for a close frame without a payload; never sent on the wire.
inline constexpr std::uint16_t kCloseNoStatus = 1005;
inline constexpr std::uint16_t kCloseInvalidPayload = 1007;
inline constexpr std::uint16_t kClosePolicyViolation = 1008;
inline constexpr std::uint16_t kCloseTooBig = 1009;
inline constexpr std::uint16_t kCloseInternalError = 1011;
// The server is too full to keep a connection that has said nothing.
inline constexpr std::uint16_t kCloseTryAgainLater = 1013;
// Ours: the account was logged in on another connection, which took this
// one's place (its seat, or its session).
inline constexpr std::uint16_t kCloseLoggedInElsewhere = 4001;
// Ours: the connection's login session was ended from elsewhere - the
// account's password was changed on another connection, or its token was
// logged out there. The client must log in again with the password.
inline constexpr std::uint16_t kCloseSessionEnded = 4002;
// Ours: the administrators deleted the account the connection was logged
// in as.
inline constexpr std::uint16_t kCloseAccountDeleted = 4003;
// Ours: an operator ended the connection (told why just before).
inline constexpr std::uint16_t kCloseKicked = 4004;
// Ours: the administrators banned the account the connection was logged in
// as; it cannot log in again until they lift the ban.
inline constexpr std::uint16_t kCloseBanned = 4005;

// Whether a peer may send `code` in a close frame. 1004 is reserved, and
// 1005, 1006 and 1015 only ever stand for "no frame said so" locally.
// 1012-1014 (service restart, try again later, bad gateway) are registered
// with IANA and sent by some servers and proxies, so they are accepted.
// 1016-2999 are reserved for future revisions, 3000-3999 registered by
// libraries and frameworks, 4000-4999 private to each application.
constexpr bool isValidPeerCloseCode(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

}  // namespace quorlane::ws
