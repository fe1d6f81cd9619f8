/*
 * Forks worker processes, hands each a slice of the work, and merges the results they send back.
 * Each worker has two pipes: one carries JSON lines up to the controller, the other a single byte
 * down that lets the worker go on. The constructor forks, release sends that byte, and collect
 * reads until every upward pipe is closed and then reaps the processes.
 */
#include "workers.hpp"

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace quorlane::load {

namespace {

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    auto n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void WorkerChannel::note(const util::Json& line) { writeAll(out_, util::encode(line) + "\n"); }

// Returns on the byte from release, and also at end of file, so a worker does not wait on after
// its controller has exited.
void WorkerChannel::waitRelease() {
  char c = 0;
  while (::read(in_, &c, 1) < 0 && errno == EINTR) {
  }
}

std::size_t raiseDescriptorLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  if (lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  return static_cast<std::size_t>(lim.rlim_cur);
}

Workers::Workers(std::size_t count, std::size_t total, const Work& work) {
  // Text still buffered in stdio would be copied into each child by fork and printed again there.
  std::fflush(nullptr);
  for (std::size_t w = 0; w < count; ++w) {
    int up[2];
    int down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) break;
    // Both bounds are rounded the same way, so shares meet without gap or overlap: 10 items over 4
    // workers start at 0, 2, 5 and 7, with 2, 3, 2 and 3 items.
    Share share{w, count, total * w / count, total * (w + 1) / count - total * w / count};
    int pid = ::fork();
    if (pid == 0) {
      ::close(up[0]);
      ::close(down[1]);
      // The child inherits the controller's ends of earlier workers' pipes; kept open, they would
      // hide the controller's exit from those workers.
      for (int fd : fromWorkers_) ::close(fd);
      for (int fd : toWorkers_) ::close(fd);
      WorkerChannel channel(up[1], down[0]);
      Results r = work(share, channel);
      channel.note({{"results", r.toJson()}});
      // _exit does not flush stdio, so it is done here.
      std::fflush(nullptr);
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    if (pid < 0) {
      ::close(up[0]);
      ::close(down[1]);
      break;
    }
    pids_.push_back(pid);
    fromWorkers_.push_back(up[0]);
    toWorkers_.push_back(down[1]);
  }
}

void Workers::release() {
  for (int& fd : toWorkers_) {
    if (fd < 0) continue;
    writeAll(fd, "r");
    ::close(fd);
    // Marks the pipe as used, because collect calls release again at its end.
    fd = -1;
  }
}

Results Workers::collect(const OnNote& onNote) {
  Results total;
  std::vector<std::string> pending(fromWorkers_.size());
  std::vector<bool> reported(fromWorkers_.size(), false);
  std::size_t open = fromWorkers_.size();
  // A worker blocked in waitRelease keeps its pipe open and this loop running, so release has to
  // come beforehand or from onNote.
  while (open > 0) {
    std::vector<pollfd> fds;
    std::vector<std::size_t> who;
    for (std::size_t i = 0; i < fromWorkers_.size(); ++i) {
      if (fromWorkers_[i] < 0) continue;
      fds.push_back({fromWorkers_[i], POLLIN, 0});
      who.push_back(i);
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      auto i = who[k];
      char buf[65536];
      auto n = ::read(fromWorkers_[i], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fromWorkers_[i]);
        fromWorkers_[i] = -1;
        --open;
        continue;
      }
      // A read may stop in the middle of a line; the unfinished tail stays here until the next
      // read completes it.
      pending[i].append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = pending[i].find('\n')) != std::string::npos) {
        auto line = util::decode(std::string_view(pending[i]).substr(0, nl));
        pending[i].erase(0, nl + 1);
        if (line.is_object() && line.contains("results")) {
          total.merge(Results::fromJson(line["results"]));
          reported[i] = true;
        } else if (onNote) {
          onNote(i, line);
        }
      }
    }
  }
  // If poll failed, some workers may still be waiting, and waitpid would then never return.
  release();
  for (std::size_t i = 0; i < pids_.size(); ++i) {
    int status = 0;
    ::waitpid(pids_[i], &status, 0);
    if (!reported[i]) total.error("worker process failed");
  }
  return total;
}

}  // namespace quorlane::load
