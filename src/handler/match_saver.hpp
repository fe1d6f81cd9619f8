#pragma once
// Keeps the records of this instance's running matches on disk, so that a
// restart (and a crash) finds them there. A thread of its own writes, at a
// fixed period, the record of every match that changed since its last save,
// and deletes those of matches that ended, all in one transaction; the io
// threads never wait for it. What a crash loses is at most the last period's
// changes. At shutdown a last round saves every match as it stands. A match
// no account plays in (only guests, who cannot come back) is not saved.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "db/match_store.hpp"
#include "handler/hub.hpp"

namespace quorlane::handler {

class MatchSaver {
 public:
  // `every` is the period of the rounds (zero: no rounds, only the last
  // one); `stored` the rooms whose records `store` holds now, which a
  // round deletes unless their match runs here.
  MatchSaver(Hub& hub, std::unique_ptr<db::MatchStore> store, std::chrono::milliseconds every,
             std::set<std::string> stored);
  // Stops the rounds; changes since the last round are not written.
  ~MatchSaver();
  MatchSaver(const MatchSaver&) = delete;
  MatchSaver& operator=(const MatchSaver&) = delete;

  // The last round: every running match saved as it stands, then no more
  // rounds. `done` runs on the saver's thread with the number of matches
  // saved (or nothing saved, when the write failed: it is logged).
  void finish(std::function<void(std::size_t saved)> done);

  // One round on the calling thread (which may block): every changed match,
  // or every match when `all`; the number of records written. Rounds must
  // not overlap: for a caller that runs without the thread (a benchmark).
  std::size_t saveRound(bool all);

 private:
  void run();

  Hub& hub_;
  std::unique_ptr<db::MatchStore> store_;
  const std::chrono::milliseconds every_;
  // Touched by the rounds only, which never overlap.
  std::set<std::string> stored_;
  bool retryAll_ = false;

  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;                        // guarded by mu_
  std::function<void(std::size_t)> finishDone_;  // guarded by mu_
  bool finishing_ = false;                       // guarded by mu_
  std::thread thread_;                           // last: it uses the above
};

}  // namespace quorlane::handler
