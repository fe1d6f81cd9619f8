#pragma once
// Non-cryptographic randomness for IDs, deck order and bot choices. These
// generators are seeded from the clock; tokens and salts use crypto.hpp.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace quorlane::util {

using Rng = std::mt19937_64;

// Nanoseconds since the Unix epoch: the clock seed used across the server.
std::uint64_t nowNanos();

// A generator seeded with the current time in nanoseconds.
Rng clockSeededRng();

// The calling thread's generator, seeded once from the clock (and the thread)
// on first use; cheap and lock-free.
Rng& threadRng();

// `length` characters drawn uniformly from `alphabet`.
std::string randomString(Rng& rng, std::string_view alphabet, std::size_t length);

// Uniform integer in [0, n) for n > 0.
std::size_t randomIndex(Rng& rng, std::size_t n);

}  // namespace quorlane::util
