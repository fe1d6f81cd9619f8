#include "guess_summary.hpp"

#include <cstdio>

namespace quorlane::load {

GuessSummary summarizeGuesses(const std::vector<GuessAnswer>& answers, std::uint64_t fastBoundNs) {
  GuessSummary s;
  bool inFastRun = true;
  for (const auto& a : answers) {
    ++s.tries;
    bool fast = a.status == 200 && a.latencyNs <= fastBoundNs;
    inFastRun = inFastRun && fast;
    if (inFastRun) ++s.fastFirst;
    if (a.status == 0) {
      ++s.unanswered;
      continue;
    }
    ++s.answered;
    ++s.statuses[a.status];
    if (!inFastRun) s.afterFirst.record(a.latencyNs);
    if (a.status != 200) {
      ++s.refused;
    } else if (!fast) {
      ++s.delayed;
    }
  }
  return s;
}

std::string describeGuesses(const GuessSummary& s) {
  auto n = [](std::size_t v) { return std::to_string(v); };
  if (s.tries == 0) return "no try was made";
  if (s.fastFirst == s.tries) return "all " + n(s.tries) + " answered 200 at once";
  std::vector<std::string> parts;
  if (s.delayed > 0) parts.push_back(n(s.delayed) + " delayed");
  if (s.refused > 0) {
    std::string refused = n(s.refused) + " refused (";
    bool first = true;
    for (const auto& [status, count] : s.statuses) {
      if (status == 200) continue;
      refused += (first ? "" : ", ") + n(status) + " x" + n(count);
      first = false;
    }
    parts.push_back(refused + ")");
  }
  if (s.unanswered > 0) parts.push_back(n(s.unanswered) + " unanswered");
  // Fast answers can follow a slow one (a delay that has passed).
  auto rest = s.tries - s.fastFirst - s.delayed - s.refused - s.unanswered;
  if (rest > 0) parts.push_back(n(rest) + " more at once");
  std::string text = n(s.fastFirst) + " answered 200 at once, then";
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? " " : ", ") + parts[i];
  if (s.afterFirst.count() > 0) {
    char median[32];
    std::snprintf(median, sizeof median, "%.1f", static_cast<double>(s.afterFirst.percentile(50)) / 1e6);
    text += std::string("; answers after the first ") + n(s.fastFirst) + " took " + median + " ms (median)";
  }
  return text;
}

}  // namespace quorlane::load
