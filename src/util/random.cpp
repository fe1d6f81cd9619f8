#include "util/random.hpp"

#include <chrono>
#include <functional>
#include <thread>

namespace quorlane::util {

std::uint64_t nowNanos() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

Rng clockSeededRng() { return Rng(nowNanos()); }

Rng& threadRng() {
  // Mixing in the thread ID keeps two threads that start in the same
  // nanosecond from drawing the same sequence.
  thread_local Rng rng(nowNanos() ^ (std::hash<std::thread::id>{}(std::this_thread::get_id()) << 1));
  return rng;
}

std::string randomString(Rng& rng, std::string_view alphabet, std::size_t length) {
  std::string out(length, ' ');
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (auto& c : out) c = alphabet[pick(rng)];
  return out;
}

std::size_t randomIndex(Rng& rng, std::size_t n) {
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

}  // namespace quorlane::util
