#pragma once
// The end of a matches load, whatever its players: no new match is started,
// those under way are played to their end (bounded), the connections are
// closed and the results added up, with the time from `started` to the last
// match's end as "window_ns".

#include <chrono>
#include <cstddef>
#include <mutex>

#include "core/clock.hpp"
#include "core/results.hpp"
#include "fleet.hpp"
#include "match_load.hpp"

namespace quorlane::load {

// `Member` plays matches: stop(), finished(), inMatch(), close(), over(),
// marked(). Members never seated are counted as `unseatedError`.
template <class Member>
Results finishMatchLoad(Fleet<Member>& fleet, TimePoint started, std::size_t unseated,
                        const char* unseatedError) {
  fleet.forEach([](Member& m) { m.stop(); });
  fleet.waitAll([](const Member& m) { return m.finished(); }, Clock::now() + std::chrono::seconds(180));
  auto ended = Clock::now();
  fleet.counters().measuring = false;
  auto unfinished = fleet.countIf([](const Member& m) { return m.inMatch(); });
  fleet.forEach([](Member& m) { m.close(); });
  fleet.waitAll([](const Member& m) { return m.over(); }, Clock::now() + std::chrono::seconds(5));
  Results marked;
  std::mutex mu;
  fleet.forEach([&](Member& m) {
    std::lock_guard lock(mu);
    marked.merge(m.marked());
  });
  auto results = fleet.finish();
  addMarked(results, marked);
  results.error(unseatedError, unseated);
  results.error(err::kUnfinished, unfinished);
  results.add("window_ns", nanosSince(started, ended));
  results.add("workers");
  return results;
}

}  // namespace quorlane::load
