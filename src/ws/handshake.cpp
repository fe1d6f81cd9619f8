/*
 * Checks a client's handshake key and builds the reply that accepts the upgrade. The response
 * takes its proof from acceptValue; neither function validates the key, so isValidClientKey is a
 * separate step for the caller.
 */
#include "ws/handshake.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace quorlane::ws {

namespace {

constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

bool isValidClientKey(std::string_view key) {
  if (key.size() != 24 || !key.ends_with("==")) return false;
  // The alphabet has no '=', so padding before the last two places is refused.
  return key.substr(0, 22).find_first_not_of(kBase64) == std::string_view::npos;
}

std::string acceptValue(std::string_view clientKey) {
  std::string keyed;
  keyed.reserve(clientKey.size() + kGuid.size());
  keyed.append(clientKey).append(kGuid);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  // The return value has no way to report a failed digest, so the process stops instead.
  if (EVP_Digest(keyed.data(), keyed.size(), digest, &digestSize, EVP_sha1(), nullptr) != 1) std::abort();
  // Base64 of n bytes is 4 * ceil(n / 3) characters; EncodeBlock adds a NUL.
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  // SHA-1 gives 20 bytes, hence 28 characters; the returned count excludes the NUL.
  const int encodedSize = EVP_EncodeBlock(encoded, digest, static_cast<int>(digestSize));
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(encodedSize));
}

std::string switchingProtocolsResponse(std::string_view clientKey) {
  std::string response =
      "HTTP/1.1 101 Switching Protocols\r\n"
      "Upgrade: websocket\r\n"
      "Connection: Upgrade\r\n"
      "Sec-WebSocket-Accept: ";
  response += acceptValue(clientKey);
  response += "\r\n\r\n";
  return response;
}

}  // namespace quorlane::ws
