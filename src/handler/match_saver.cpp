#include "handler/match_saver.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "handler/match.hpp"
#include "handler/match_save.hpp"
#include "util/log.hpp"

namespace quorlane::handler {

MatchSaver::MatchSaver(Hub& hub, std::unique_ptr<db::MatchStore> store, std::chrono::milliseconds every,
                       std::set<std::string> stored)
    : hub_(hub), store_(std::move(store)), every_(every), stored_(std::move(stored)), thread_([this] {
        run();
      }) {}

MatchSaver::~MatchSaver() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void MatchSaver::finish(std::function<void(std::size_t)> done) {
  {
    std::lock_guard lock(mu_);
    finishing_ = true;
    finishDone_ = std::move(done);
  }
  wake_.notify_all();
}

void MatchSaver::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    auto due = [this] { return stopping_ || finishing_; };
    if (every_.count() > 0) {
      wake_.wait_for(lock, every_, due);
    } else {
      wake_.wait(lock, due);
    }
    if (stopping_) return;
    const bool last = finishing_;
    lock.unlock();
    const std::size_t saved = saveRound(last);
    lock.lock();
    if (last) {
      auto done = std::move(finishDone_);
      finishing_ = false;
      lock.unlock();
      if (done) done(saved);
      lock.lock();
      // No more rounds: the process is about to stop.
      wake_.wait(lock, [this] { return stopping_; });
      return;
    }
  }
}

std::size_t MatchSaver::saveRound(bool all) {
  all = all || retryAll_;
  std::vector<db::StoredMatch> put;
  std::set<std::string> live;
  for (const auto& m : hub_.matches()) {
    std::lock_guard lock(m->mu);
    // Settled since the list was taken: its record goes at this round. (A
    // match dropped with its last human has no account seat left, below.)
    // The hub's table is not asked again per match: its lock is the one
    // every match's start and end take.
    if (m->engine->phase == game::Phase::AllExited) continue;
    if (!all && !m->unsaved) {
      live.insert(m->roomID);
      continue;
    }
    MatchRecord record = recordOf(hub_, *m);
    m->unsaved = false;
    // Guests cannot come back after a restart: a match with nobody else
    // would only be dropped then, so it is not written at all (and one
    // written before is deleted).
    if (std::none_of(record.seats.begin(), record.seats.end(),
                     [](const SeatRecord& s) { return !s.isBot && !s.username.empty(); }))
      continue;
    live.insert(m->roomID);
    put.emplace_back(m->roomID, encodeMatchRecord(record, *m->engine));
  }
  std::vector<std::string> removed;
  for (const auto& roomID : stored_) {
    if (!live.contains(roomID)) removed.push_back(roomID);
  }
  if (auto err = store_->write(put, removed)) {
    // Written again whole at the next round: the changes just taken are not
    // on disk.
    retryAll_ = true;
    spdlog::error("Saving running matches failed: {}", err->message);
    return 0;
  }
  retryAll_ = false;
  for (const auto& roomID : removed) stored_.erase(roomID);
  for (const auto& [roomID, record] : put) stored_.insert(roomID);
  return put.size();
}

}  // namespace quorlane::handler
