#pragma once
// What a run of password guesses came to: how many the server answered at
// once before anything changed, and how many it then answered late, refused
// or left unanswered. A server that slows guessing down shows a short fast
// run followed by delays or refusals; one that does not answers them all at
// once.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "histogram.hpp"

namespace quorlane::load {

struct GuessAnswer {
  int status = 0;               // 0: no answer (the connection ended)
  std::uint64_t latencyNs = 0;  // request written to answer read
};

struct GuessSummary {
  std::size_t tries = 0;
  std::size_t answered = 0;
  // Leading answers with status 200 within the bound, before the first
  // late, refused or missing one.
  std::size_t fastFirst = 0;
  std::size_t delayed = 0;  // answered 200, later than the bound
  std::size_t refused = 0;  // answered with another status
  std::size_t unanswered = 0;
  std::map<int, std::size_t> statuses;
  LatencyHistogram afterFirst;  // latencies of the answers after the fast run
};

GuessSummary summarizeGuesses(const std::vector<GuessAnswer>& answers, std::uint64_t fastBoundNs);

// "5 answered at once, then 20 delayed (median 1,024 ms), 3 refused (429 x3)".
std::string describeGuesses(const GuessSummary& summary);

}  // namespace quorlane::load
