#pragma once
// SHA-256, the operating system's cryptographic random source, and
// constant-time comparison (OpenSSL libcrypto).

#include <cstddef>
#include <string>
#include <string_view>

namespace quorlane::util {

// Lower-case hex SHA-256 of the bytes.
std::string sha256Hex(std::string_view data);

// Incremental SHA-256 for data that arrives in pieces (uploads).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view data);
  std::string finishHex();

 private:
  void* ctx_;
};

// `bytes` cryptographically random bytes written as 2*bytes hex digits.
// Aborts the process if the system source fails: handing out a guessable
// token would be worse than stopping.
std::string randomHex(std::size_t bytes);

// Comparison whose time depends only on the lengths, not on where the inputs
// differ.
bool constantTimeEqual(std::string_view a, std::string_view b);

std::string toHex(const unsigned char* data, std::size_t size);

}  // namespace quorlane::util
